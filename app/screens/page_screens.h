#pragma once

// What the page controller asks of its screens and what the full pages ask of the page. No
// GTK here: the controller includes it and runs without a display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git_check/git_status.h"
#include "kicklet_database/app_setting.h"
#include "kicklet_database/run_record.h"
#include "linux_install/update_offer.h"
#include "project_tasks/project_tasks.h"
#include "screens/page_actions.h"
#include "screens/panel_run.h"
#include "screens/push_question.h"
#include "screens/view_inputs.h"
#include "support/main_loop.h"
#include "support/output_tail.h"

namespace kicklet {

// The version the running bundle states and the update offered, if any.
struct Information {
  std::optional<std::string> version;
  std::optional<UpdateOffer> offer;
  // Installed by the system's package manager, which owns its updates: no check was made.
  bool packaged = false;
  // The copy installed in the home folder, which can remove itself.
  bool uninstallable = false;
};

// The blocking operations the full pages run through the page (off the UI thread, in the
// page's order, under the page's cancellation).
class PageServices {
 public:
  virtual ~PageServices() = default;
  virtual Task<std::vector<AppSetting>> readSettings() = 0;
  virtual Task<> saveSetting(AppSetting setting, bool enabled) = 0;
  virtual Task<Information> loadInformation() = 0;
  // The open launch file's kept runs, newest first, without their output (none open: empty).
  // The defaults keep nothing; the page overrides them.
  virtual Task<std::vector<RunRecord>> readRecentRuns() { co_return std::vector<RunRecord>{}; }
  // One kept run with its output; none when it is no longer kept.
  virtual Task<std::optional<RunRecord>> readRun(std::int64_t id) {
    (void)id;
    co_return std::nullopt;
  }
};

// A desktop notification: a long run ended while the window was not looked at.
struct RunNotification {
  std::string title;
  std::string body;
  bool operator==(const RunNotification&) const = default;
};

// "Lệnh đang chạy" for a command: what it follows and what its buttons do.
struct RunningRequest {
  std::shared_ptr<const OutputTail> output;
  std::function<void()> onStop;  // "Dừng"
  std::string linkFolder;        // references to files under it are links
  std::string commandName;       // under the title; empty: none
  // "Chạy nền": the dialog closes and the run goes on in the runs panel. Empty: no button.
  std::function<void()> onBackground;
};

// A task found in the project, offered in the "Thêm từ dự án…" checklist. One that the file
// already holds is shown as present and starts unticked.
struct ProjectTaskChoice {
  FoundTask task;
  bool present = false;
  bool operator==(const ProjectTaskChoice&) const = default;
};

// A dialog the page keeps open while it works; it closes when the handle goes.
class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
};

// "Cập nhật Kicko" while an update downloads; its "Hủy" asks the page to stop.
class UpdateProgressView : public OpenDialog {
 public:
  virtual void setProgress(const std::string& status, std::optional<double> fraction) = 0;
};

// The screens of the main page as the controller drives them. Dialogs need the page's
// window: while the page is in none, the calls that show one return none.
class PageScreens {
 public:
  virtual ~PageScreens() = default;
  // The main view from the whole page state; called after every change.
  virtual void render(KickletViewInputs inputs) = 0;
  // The transient message bar.
  virtual void showMessage(const std::string& text) = 0;
  // Whether the command dialog is open: an outside change then waits for it.
  virtual bool editing() const = 0;

  // "Lệnh đang chạy" following the output; "Dừng" calls `onStop`.
  virtual std::unique_ptr<OpenDialog> showRunning(std::shared_ptr<const OutputTail> output,
                                                  std::function<void()> onStop) = 0;
  // The same, with references to files under `linkFolder` (the launch file's) as links.
  virtual std::unique_ptr<OpenDialog> showRunning(std::shared_ptr<const OutputTail> output,
                                                  std::function<void()> onStop,
                                                  const std::string& linkFolder) {
    (void)linkFolder;
    return showRunning(std::move(output), std::move(onStop));
  }
  // The same for a command of the list, naming it and offering "Chạy nền".
  virtual std::unique_ptr<OpenDialog> showRunningCommand(RunningRequest request) {
    return showRunning(std::move(request.output), std::move(request.onStop), request.linkFolder);
  }
  // The runs panel from all the runs it holds, in the order they started; an
  // empty list hides it. Called after every change of a run in it.
  virtual void renderRuns(const std::vector<PanelRun>& runs) { (void)runs; }
  // "“<name>” đang chạy.": "Chạy lại", "Chạy thêm" or "Hủy" (also Escape and closing).
  virtual std::optional<Completion<SameCommandAnswer>> askSameCommand(const std::string& name) {
    (void)name;
    return std::nullopt;
  }
  // "<N> lệnh đang chạy. Dừng tất cả và thoát?": true only for "Dừng và thoát".
  virtual std::optional<Completion<bool>> askQuitWithRuns(std::size_t live) {
    (void)live;
    return std::nullopt;
  }
  // Closes the window for good, once the page has let it go.
  virtual void closeWindow() {}
  // The Git Push question: what to commit and the message for "Push", none for cancelling.
  virtual std::optional<Completion<std::optional<PushAnswer>>> askPush(
      const PushQuestion& question) = 0;
  // Git Push on a branch behind origin's: true for "Pull trước".
  virtual std::optional<Completion<bool>> askPushBehind(const BranchState& branch) = 0;
  // Git Push that would send files marked as secrets, named; true only for "Push".
  virtual std::optional<Completion<bool>> askPushSecrets(const std::vector<std::string>& paths) = 0;
  // Git Pull on a diverged branch; true only for "Pull".
  virtual std::optional<Completion<bool>> askDivergedPull() = 0;
  // The install or upgrade question; true only for the confirming button.
  virtual std::optional<Completion<bool>> askInstall(const std::string& text,
                                                     const std::string& confirmLabel) = 0;
  virtual std::unique_ptr<OpenDialog> showInstallProgress() = 0;
  // "Hủy" calls `onCancel` (at most once).
  virtual std::unique_ptr<UpdateProgressView> showUpdateProgress(
      std::function<void()> onCancel) = 0;
  // The uninstall question: none for cancelling, otherwise whether the history and settings
  // go too ("Xóa cả lịch sử và cài đặt" ticked).
  virtual std::optional<Completion<std::optional<bool>>> askUninstall() = 0;
  // "Lỗi cài đặt hoặc khởi chạy"; completes when the user has closed it.
  virtual std::optional<Completion<bool>> showInstallError(const std::string& step,
                                                           const std::string& error) = 0;

  // A run's result in the message bar, shown at once; returns which message it is. The run's
  // output is offered only once its record is known to be kept: offerRunOutput then adds
  // "Xem đầu ra" (read through PageServices::readRun(runId)) if the bar still shows that
  // message, and leaves a later message or a bar that has gone as it is.
  virtual std::uint64_t showRunResult(const std::string& text) {
    showMessage(text);
    return 0;
  }
  virtual void offerRunOutput(std::uint64_t message, std::int64_t runId) {
    (void)message;
    (void)runId;
  }
  // The checklist of tasks found in the project: the indexes of the ticked ones for "Thêm",
  // none for cancelling.
  virtual std::optional<Completion<std::optional<std::vector<std::size_t>>>> chooseProjectTasks(
      const std::vector<ProjectTaskChoice>& choices) {
    (void)choices;
    return std::nullopt;
  }
  // A command's questions in one dialog, each field holding `initial`'s answer: the answers
  // in order for "Chạy" (Enter), none for cancelling (Escape).
  virtual std::optional<Completion<std::optional<std::vector<std::string>>>> askCommandQuestions(
      const std::string& commandName, const std::vector<CommandQuestion>& questions,
      const std::vector<std::string>& initial) {
    (void)commandName;
    (void)questions;
    (void)initial;
    return std::nullopt;
  }

  // Whether the window has the focus now: a run that ends unseen may be notified.
  virtual bool windowFocused() const { return true; }
  // Sends the notification; clicking it raises the window.
  virtual void notifyRunEnded(const RunNotification& notification) { (void)notification; }
};

}  // namespace kicklet

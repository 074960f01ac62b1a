#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screens/page_screens.h"

namespace kicklet::testing {

// Screens without a display: they keep what the page shows and hand the test the answers
// to its questions.
class FakeScreens : public PageScreens {
 public:
  // A dialog shown by the page, listed in `open` while its handle lives.
  class Shown : public UpdateProgressView {
   public:
    Shown(FakeScreens& screens, std::string title) : _screens(screens), _title(std::move(title)) {
      _screens.open.push_back(_title);
    }
    ~Shown() override { std::erase(_screens.open, _title); }
    void setProgress(const std::string& status, std::optional<double>) override {
      _screens.progress.push_back(status);
    }

   private:
    FakeScreens& _screens;
    std::string _title;
  };

  void render(KickletViewInputs in) override {
    inputs = std::move(in);
    ++renders;
  }
  void showMessage(const std::string& text) override {
    messages.push_back(text);
    shown = {shown.first + 1, text};
  }
  bool editing() const override { return dialogOpen; }
  std::string lastMessage() const { return messages.empty() ? "" : messages.back(); }

  std::unique_ptr<OpenDialog> showRunning(std::shared_ptr<const OutputTail> output,
                                          std::function<void()> onStop) override {
    runOutput = std::move(output);
    stopRun = std::move(onStop);
    return std::make_unique<Shown>(*this, "Lệnh đang chạy");
  }
  std::unique_ptr<OpenDialog> showRunningCommand(RunningRequest request) override {
    runningName = request.commandName;
    sendToBackground = request.onBackground;
    return showRunning(std::move(request.output), std::move(request.onStop));
  }
  void renderRuns(const std::vector<PanelRun>& runs) override {
    panel = runs;
    ++panelRenders;
  }
  std::optional<Completion<SameCommandAnswer>> askSameCommand(const std::string& name) override {
    asked.push_back("“" + name + "” đang chạy.");
    sameAnswer = Completion<SameCommandAnswer>();
    return sameAnswer;
  }
  std::optional<Completion<bool>> askQuitWithRuns(std::size_t live) override {
    asked.push_back(std::to_string(live) + " lệnh đang chạy. Dừng tất cả và thoát?");
    yesNo = Completion<bool>();
    return yesNo;
  }
  void closeWindow() override { ++windowCloses; }
  std::optional<Completion<std::optional<PushAnswer>>> askPush(
      const PushQuestion& question) override {
    asked.push_back("Push lên origin?");
    pushQuestion = question;
    pushAnswer = Completion<std::optional<PushAnswer>>();
    return pushAnswer;
  }
  std::optional<Completion<bool>> askPushBehind(const BranchState& branch) override {
    asked.push_back("Nhánh đang sau origin " + std::to_string(branch.behind) +
                    " commit: Push sẽ bị từ chối.");
    yesNo = Completion<bool>();
    return yesNo;
  }
  std::optional<Completion<bool>> askPushSecrets(const std::vector<std::string>& paths) override {
    std::string names;
    for (const std::string& path : paths) names += (names.empty() ? "" : ", ") + path;
    asked.push_back("Có thể chứa bí mật: " + names + ". Vẫn Push?");
    yesNo = Completion<bool>();
    return yesNo;
  }
  std::optional<Completion<bool>> askDivergedPull() override {
    asked.push_back("Nhánh đã tách: Pull sẽ tạo một commit merge.");
    yesNo = Completion<bool>();
    return yesNo;
  }
  std::optional<Completion<bool>> askInstall(const std::string& text, const std::string&) override {
    asked.push_back(text);
    yesNo = Completion<bool>();
    return yesNo;
  }
  std::optional<Completion<std::optional<bool>>> askUninstall() override {
    asked.push_back("Gỡ cài đặt Kicklet?");
    uninstallAnswer = Completion<std::optional<bool>>();
    return uninstallAnswer;
  }
  std::unique_ptr<OpenDialog> showInstallProgress() override {
    return std::make_unique<Shown>(*this, "Đang cài đặt và mở Kicko...");
  }
  std::unique_ptr<UpdateProgressView> showUpdateProgress(std::function<void()> onCancel) override {
    cancelUpdate = std::move(onCancel);
    return std::make_unique<Shown>(*this, "Cập nhật Kicko");
  }
  std::optional<Completion<bool>> showInstallError(const std::string& step,
                                                   const std::string& error) override {
    errors.push_back(step + "\n\n" + error);
    yesNo = Completion<bool>();
    return yesNo;
  }

  // A message counts as still shown while no later one replaced it.
  std::uint64_t showRunResult(const std::string& text) override {
    showMessage(text);
    return shown.first;
  }
  void offerRunOutput(std::uint64_t message, std::int64_t runId) override {
    if (message == shown.first) runResults.emplace_back(shown.second, runId);
  }
  std::optional<Completion<std::optional<std::vector<std::size_t>>>> chooseProjectTasks(
      const std::vector<ProjectTaskChoice>& offered) override {
    asked.push_back("Thêm từ dự án…");
    choices = offered;
    ticked = Completion<std::optional<std::vector<std::size_t>>>();
    return ticked;
  }
  std::optional<Completion<std::optional<std::vector<std::string>>>> askCommandQuestions(
      const std::string& commandName, const std::vector<CommandQuestion>& questions,
      const std::vector<std::string>& initial) override {
    asked.push_back("Hỏi trước khi chạy " + commandName);
    askedQuestions = questions;
    initialAnswers = initial;
    answers = Completion<std::optional<std::vector<std::string>>>();
    return answers;
  }
  bool windowFocused() const override { return focused; }
  void notifyRunEnded(const RunNotification& notification) override {
    notifications.push_back(notification);
  }

  KickletViewInputs inputs;
  int renders = 0;
  bool dialogOpen = false;  // what editing() answers: the command dialog is open
  std::vector<std::string> messages;
  std::vector<std::string> open;   // titles of the dialogs shown now
  std::vector<std::string> asked;  // every question, in order
  std::vector<std::string> progress;
  std::vector<std::string> errors;
  std::function<void()> stopRun;
  std::function<void()> cancelUpdate;           // the update progress dialog's "Hủy"
  std::shared_ptr<const OutputTail> runOutput;  // of the latest run
  std::optional<PushQuestion> pushQuestion;     // the last Push question
  Completion<std::optional<PushAnswer>> pushAnswer;
  Completion<bool> yesNo;  // the last yes/no question or error dialog
  Completion<std::optional<bool>> uninstallAnswer;
  // Messages that offered a run's output, with the run's id (also listed in `messages`).
  std::vector<std::pair<std::string, std::int64_t>> runResults;
  std::pair<std::uint64_t, std::string> shown;  // the message shown last and its number
  bool focused = true;                          // what windowFocused() answers
  std::vector<RunNotification> notifications;
  // The latest running dialog: the command it names and its "Chạy nền" (empty: none).
  std::string runningName;
  std::function<void()> sendToBackground;
  std::vector<PanelRun> panel;  // the runs panel as rendered last
  int panelRenders = 0;
  Completion<SameCommandAnswer> sameAnswer;  // the last "… đang chạy." question
  int windowCloses = 0;
  std::vector<ProjectTaskChoice> choices;  // the last checklist offered
  Completion<std::optional<std::vector<std::size_t>>> ticked;
  std::vector<CommandQuestion> askedQuestions;  // the last questions asked before a run
  std::vector<std::string> initialAnswers;
  Completion<std::optional<std::vector<std::string>>> answers;
};

}  // namespace kicklet::testing

#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/desktop_notifier.h"
#include "screens/gtk_layer.h"
#include "screens/kicklet_view.h"
#include "screens/message_bar.h"
#include "screens/page_host.h"
#include "screens/page_screens.h"
#include "screens/runs_panel.h"

namespace kicklet {

// The main page's widgets: the main view, the full pages slid over it, the message bar and
// the dialogs the page's operations show. The page controller drives it through
// PageScreens; the full pages reach the controller's operations through it.
class PageFrame : public PageHost, public PageScreens {
 public:
  explicit PageFrame(const std::string& assetsDir);
  ~PageFrame() override;

  // The root widget (a GtkOverlay), owned by the frame.
  GtkWidget* widget() const { return _overlay; }

  // The operations the full pages run; set before the user can open one, cleared before
  // they go.
  void setServices(PageServices* services) { _services = services; }
  // What the user asks of the page; set and cleared with the services.
  void setActions(PageActions* actions) { _actions = actions; }

  KickletView& view() { return _view; }
  MessageBar& messageBar() { return _messageBar; }

  // PageHost
  PageActions& actions() override;
  void pushPage(std::unique_ptr<Screen> page) override;
  void popPage() override;
  void showMessage(const std::string& text) override;
  void focusNextPane() override;
  Task<std::vector<AppSetting>> readSettings() override;
  Task<> saveSetting(AppSetting setting, bool enabled) override;
  Task<Information> loadInformation() override;
  Task<std::vector<RunRecord>> readRecentRuns() override;
  Task<std::optional<RunRecord>> readRun(std::int64_t id) override;

  // PageScreens
  void render(KickletViewInputs inputs) override;
  bool editing() const override;
  std::unique_ptr<OpenDialog> showRunning(std::shared_ptr<const OutputTail> output,
                                          std::function<void()> onStop) override {
    return showRunning(std::move(output), std::move(onStop), std::string());
  }
  std::unique_ptr<OpenDialog> showRunning(std::shared_ptr<const OutputTail> output,
                                          std::function<void()> onStop,
                                          const std::string& linkFolder) override;
  std::optional<Completion<std::optional<PushAnswer>>> askPush(
      const PushQuestion& question) override;
  std::optional<Completion<bool>> askPushBehind(const BranchState& branch) override;
  std::optional<Completion<bool>> askPushSecrets(const std::vector<std::string>& paths) override;
  std::optional<Completion<bool>> askDivergedPull() override;
  std::optional<Completion<std::optional<std::vector<std::size_t>>>> chooseProjectTasks(
      const std::vector<ProjectTaskChoice>& choices) override;
  std::optional<Completion<std::optional<std::vector<std::string>>>> askCommandQuestions(
      const std::string& commandName, const std::vector<CommandQuestion>& questions,
      const std::vector<std::string>& initial) override;
  std::optional<Completion<bool>> askInstall(const std::string& text,
                                             const std::string& confirmLabel) override;
  std::unique_ptr<OpenDialog> showInstallProgress() override;
  std::optional<Completion<std::optional<bool>>> askUninstall() override;
  std::unique_ptr<UpdateProgressView> showUpdateProgress(std::function<void()> onCancel) override;
  std::optional<Completion<bool>> showInstallError(const std::string& step,
                                                   const std::string& error) override;
  std::uint64_t showRunResult(const std::string& text) override;
  void offerRunOutput(std::uint64_t message, std::int64_t runId) override;
  bool windowFocused() const override;
  void notifyRunEnded(const RunNotification& notification) override;
  std::unique_ptr<OpenDialog> showRunningCommand(RunningRequest request) override;
  void renderRuns(const std::vector<PanelRun>& runs) override;
  std::optional<Completion<SameCommandAnswer>> askSameCommand(const std::string& name) override;
  std::optional<Completion<bool>> askQuitWithRuns(std::size_t live) override;
  void closeWindow() override;

  // The runs panel; none until the first run went to it.
  RunsPanel* runsPanel() { return _runsPanel.get(); }

 private:
  GtkWindow* window();
  PageServices& services();
  // "Xem đầu ra": reads the run and opens its output over the window.
  Task<> _openRunOutput(std::int64_t runId);
  // A click on our notification: the window comes to the front.
  void raiseWindow(const std::string& activationToken);
  static gboolean focusChanged(GSignalInvocationHint* hint, guint count, const GValue* values,
                               gpointer self);

  // Follows the window the frame is put in: its close asks the page first.
  void followWindow();
  void savePanelHeight();

  PageServices* _services = nullptr;
  PageActions* _actions = nullptr;
  gtk::Owned<> _overlay;
  GtkWidget* _paned = nullptr;  // the pages above, the runs panel below
  GtkWidget* _stack = nullptr;
  KickletView _view;
  MessageBar _messageBar;
  std::vector<std::unique_ptr<Screen>> _pages;
  // Popped pages, kept until their slide has finished.
  std::vector<std::unique_ptr<Screen>> _leaving;
  Timer _leaveTimer;
  std::string _iconPath;
  std::unique_ptr<DesktopNotifier> _notifier;  // made on the first notification
  bool _openingRun = false;
  // Whether the window or a dialog over it has the focus. Followed from their focus changes:
  // when a focused dialog closes, the window gets the focus back only a moment later.
  bool _ownFocus = false;
  std::vector<std::pair<guint, gulong>> _focusHooks;
  std::unique_ptr<RunsPanel> _runsPanel;
  int _panelHeight = 0;  // as the user left it; 0 until the panel was shown
  bool _panelPlaced = false;
  Timer _panelTimer;
  GtkWindow* _followedWindow = nullptr;
  gtk::Connection _windowClose;
  gtk::Connection _windowGone;
  bool _closing = false;  // the page let the window go
  gtk::Connections _signals;
  Cancellation _cancellation;  // the frame's own waits end with it
};

}  // namespace kicklet

#include "screens/page_frame.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

#include "screens/dialogs.h"
#include "screens/install_dialogs.h"
#include "screens/project_dialogs.h"
#include "screens/run_output_view.h"
#include "screens/running_dialog.h"
#include "screens/runs_panel.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"

namespace kicklet {
namespace {

// Holds a dialog for the page's operation that shows it; the dialog goes with the handle.
template <class T>
class OwnedDialog : public OpenDialog {
 public:
  explicit OwnedDialog(T dialog) : _dialog(std::move(dialog)) {}

 private:
  T _dialog;
};

class OwnedUpdateProgress : public UpdateProgressView {
 public:
  OwnedUpdateProgress(GtkWindow* parent, std::function<void()> onCancel)
      : _dialog(parent, std::move(onCancel)) {}
  void setProgress(const std::string& status, std::optional<double> fraction) override {
    _dialog.setProgress(status, fraction);
  }

 private:
  UpdateProgressDialog _dialog;
};

// Adds `child` to `parent` at once, so it never floats unowned.
GtkWidget* addedTo(GtkWidget* parent, GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(parent), child);
  return child;
}

}  // namespace

PageFrame::PageFrame(const std::string& assetsDir)
    : _overlay(gtk_overlay_new()),
      _paned(addedTo(addedTo(_overlay, gtk::box(GTK_ORIENTATION_VERTICAL)),
                     gtk_paned_new(GTK_ORIENTATION_VERTICAL))),
      _stack(gtk_stack_new()),
      _view(*this, assetsDir),
      _iconPath(parentPath(assetsDir) + "/icon.png") {
  gtk::addClass(_overlay, "kicklet-root");
  gtk_stack_set_transition_type(GTK_STACK(_stack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  gtk_stack_add_named(GTK_STACK(_stack), _view.widget(), "main");
  // Under the pages, not over them: while the bar shows, the lists above it get shorter and
  // their last rows can still be scrolled into view.
  gtk_widget_set_vexpand(_paned, TRUE);
  gtk_paned_pack1(GTK_PANED(_paned), _stack, TRUE, FALSE);
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(_paned)),
                    gtk::fitWidth(_messageBar.widget()));
  // The window's close waits for the page when runs are live.
  _signals.add(_overlay, "hierarchy-changed", [this](GtkWidget*) { followWindow(); });
  gtk_revealer_set_reveal_child(GTK_REVEALER(_messageBar.widget()), FALSE);
  gtk_widget_show_all(_overlay);
  for (const char* name : {"focus-in-event", "focus-out-event"}) {
    const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
    _focusHooks.emplace_back(
        signal, g_signal_add_emission_hook(signal, 0, &PageFrame::focusChanged, this, nullptr));
  }
}

PageFrame::~PageFrame() {
  _cancellation.cancel();
  savePanelHeight();
  for (const auto& [signal, hook] : _focusHooks) g_signal_remove_emission_hook(signal, hook);
}

// UI thread, for every widget's focus change in the process; only our windows count.
gboolean PageFrame::focusChanged(GSignalInvocationHint* hint, guint count, const GValue* values,
                                 gpointer data) {
  if (count == 0) return TRUE;
  auto* self = static_cast<PageFrame*>(data);
  auto* instance = static_cast<GTypeInstance*>(g_value_peek_pointer(&values[0]));
  GtkWindow* main = gtk::windowOf(self->_overlay);
  if (main == nullptr || instance == nullptr || !GTK_IS_WINDOW(instance)) return TRUE;
  auto* changed = GTK_WINDOW(instance);
  bool ours = false;
  int depth = 0;
  for (GtkWindow* at = changed; at != nullptr && depth < 16 && !ours;
       at = gtk_window_get_transient_for(at), ++depth) {
    ours = at == main;
  }
  if (!ours) return TRUE;
  const bool in = hint->signal_id == self->_focusHooks.front().first;
  // A dialog going away with the focus hands it back to the window; that is no loss.
  if (!in && gtk_widget_in_destruction(GTK_WIDGET(changed))) return TRUE;
  self->_ownFocus = in;
  return TRUE;
}

GtkWindow* PageFrame::window() { return gtk::windowOf(_overlay); }

PageActions& PageFrame::actions() {
  if (_actions == nullptr) throw StateError("The page is gone.");
  return *_actions;
}

PageServices& PageFrame::services() {
  if (_services == nullptr) throw StateError("The page is gone.");
  return *_services;
}

void PageFrame::pushPage(std::unique_ptr<Screen> page) {
  GtkWidget* shown = page->widget();
  gtk_widget_show_all(shown);
  gtk_container_add(GTK_CONTAINER(_stack), shown);
  gtk_stack_set_visible_child(GTK_STACK(_stack), shown);
  _pages.push_back(std::move(page));
}

void PageFrame::popPage() {
  if (_pages.empty()) return;
  std::unique_ptr<Screen> page = std::move(_pages.back());
  _pages.pop_back();
  gtk_stack_set_visible_child(GTK_STACK(_stack),
                              _pages.empty() ? _view.widget() : _pages.back()->widget());
  // Dropped once the slide has finished, so the transition has something to show.
  _leaving.push_back(std::move(page));
  const guint slide = gtk_stack_get_transition_duration(GTK_STACK(_stack));
  _leaveTimer.once(std::chrono::milliseconds(slide + 50), [this] {
    for (auto& left : _leaving) gtk_container_remove(GTK_CONTAINER(_stack), left->widget());
    _leaving.clear();
  });
}

void PageFrame::showMessage(const std::string& text) { _messageBar.show(text); }

bool PageFrame::editing() const { return _view.editing(); }

Task<std::vector<AppSetting>> PageFrame::readSettings() { return services().readSettings(); }

Task<> PageFrame::saveSetting(AppSetting setting, bool enabled) {
  return services().saveSetting(setting, enabled);
}

Task<Information> PageFrame::loadInformation() { return services().loadInformation(); }

Task<std::vector<RunRecord>> PageFrame::readRecentRuns() { return services().readRecentRuns(); }

Task<std::optional<RunRecord>> PageFrame::readRun(std::int64_t id) {
  return services().readRun(id);
}

std::uint64_t PageFrame::showRunResult(const std::string& text) { return _messageBar.show(text); }

void PageFrame::offerRunOutput(std::uint64_t message, std::int64_t runId) {
  _messageBar.addAction(message, "Xem đầu ra", [this, runId] { _openRunOutput(runId); });
}

Task<> PageFrame::_openRunOutput(std::int64_t runId) {
  // A second click while the first still reads opens nothing more.
  if (_openingRun) co_return;
  _openingRun = true;
  std::optional<RunRecord> run;
  try {
    Task<std::optional<RunRecord>> reading = services().readRun(runId);
    run = co_await stoppable(std::move(reading), _cancellation.token());
  } catch (...) {
    writeDiagnostic("Could not read run: ", describe(std::current_exception()));
  }
  _openingRun = false;
  GtkWindow* parent = window();
  if (!run || parent == nullptr) {
    showMessage("Không đọc được đầu ra của lần chạy này.");
    co_return;
  }
  RunOutputView::open(parent, *run);
}

bool PageFrame::windowFocused() const {
  GtkWindow* shown = gtk::windowOf(_overlay);
  return shown != nullptr && (_ownFocus || gtk_window_is_active(shown));
}

void PageFrame::notifyRunEnded(const RunNotification& notification) {
  if (!_notifier) {
    _notifier = std::make_unique<DesktopNotifier>(
        _iconPath, [this](const std::string& token) { raiseWindow(token); });
  }
  _notifier->notify(notification.title, notification.body);
}

void PageFrame::raiseWindow(const std::string& activationToken) {
  GtkWindow* shown = window();
  if (shown == nullptr) return;
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(shown));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    // The X server's time now: a window manager lets a window with a fresh time take focus.
    time = gdk_x11_get_server_time(surface);
  } else if (!activationToken.empty()) {
    gtk_window_set_startup_id(shown, activationToken.c_str());
  }
#else
  if (!activationToken.empty()) gtk_window_set_startup_id(shown, activationToken.c_str());
#endif
  gtk_window_present_with_time(shown, time);
}

void PageFrame::render(KickletViewInputs inputs) { _view.render(std::move(inputs)); }

std::unique_ptr<OpenDialog> PageFrame::showRunning(std::shared_ptr<const OutputTail> output,
                                                   std::function<void()> onStop,
                                                   const std::string& linkFolder) {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog<std::unique_ptr<RunningDialog>>>(
      std::make_unique<RunningDialog>(parent, std::move(output), std::move(onStop), linkFolder));
}

std::unique_ptr<OpenDialog> PageFrame::showRunningCommand(RunningRequest request) {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  RunningDialog::Options options{.commandName = std::move(request.commandName),
                                 .onBackground = std::move(request.onBackground)};
  return std::make_unique<OwnedDialog<std::unique_ptr<RunningDialog>>>(
      std::make_unique<RunningDialog>(parent, std::move(request.output), std::move(request.onStop),
                                      request.linkFolder, LinkOpener{}, std::move(options)));
}

namespace {
char* panelHeightPath() {
  return g_build_filename(g_get_user_config_dir(), "com.ferrow.kicklet", "runs-panel.ini", nullptr);
}
constexpr int kDefaultPanelHeight = 180;
constexpr int kSmallestPanelHeight = 60;
}  // namespace

void PageFrame::renderRuns(const std::vector<PanelRun>& runs) {
  if (!_runsPanel) {
    if (runs.empty()) return;
    // Built with the first run that goes to it, never at start-up.
    _runsPanel = std::make_unique<RunsPanel>(
        RunsPanel::Actions{.stop = [this](std::uint64_t id) { actions().stopRun(id); },
                           .again = [this](std::uint64_t id) { actions().runAgain(id); },
                           .dismiss = [this](std::uint64_t id) { actions().dismissRun(id); },
                           .openRecord = [this](std::int64_t id) { _openRunOutput(id); }});
    gtk_paned_pack2(GTK_PANED(_paned), _runsPanel->widget(), FALSE, FALSE);
    g_autofree char* path = panelHeightPath();
    g_autoptr(GKeyFile) keys = g_key_file_new();
    _panelHeight = kDefaultPanelHeight;
    if (g_key_file_load_from_file(keys, path, G_KEY_FILE_NONE, nullptr)) {
      g_autoptr(GError) error = nullptr;
      const int height = g_key_file_get_integer(keys, "Panel", "Height", &error);
      if (error == nullptr) _panelHeight = std::clamp(height, kSmallestPanelHeight, 2000);
    }
    _signals.add(_runsPanel->widget(), "size-allocate", [this](GdkRectangle* allocation) {
      // Only once placed: its first allocation is its smallest, not the user's choice.
      if (_panelPlaced && allocation->height > 1) _panelHeight = allocation->height;
    });
  }
  const bool wasShown = gtk_widget_get_visible(_runsPanel->widget());
  _runsPanel->render(runs);
  if (!wasShown && !runs.empty()) {
    // Once the panel has its place: the split is set from the height it had last.
    _panelPlaced = false;
    _panelTimer.once(std::chrono::milliseconds(0), [this] {
      _panelPlaced = true;
      const int total = gtk_widget_get_allocated_height(_paned);
      const int height = std::min(_panelHeight, std::max(total / 2, kSmallestPanelHeight));
      if (total > height) gtk_paned_set_position(GTK_PANED(_paned), total - height);
    });
  }
}

void PageFrame::focusNextPane() {
  if (!_runsPanel || !gtk_widget_get_visible(_runsPanel->widget())) return;
  GtkWindow* shown = window();
  GtkWidget* focus = shown != nullptr ? gtk_window_get_focus(shown) : nullptr;
  const bool inPanel = focus != nullptr && gtk_widget_is_ancestor(focus, _runsPanel->widget());
  if (inPanel) {
    gtk_widget_child_focus(_stack, GTK_DIR_TAB_FORWARD);
  } else if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(_runsPanel->list(), 0)) {
    gtk_widget_grab_focus(GTK_WIDGET(first));
  }
}

void PageFrame::savePanelHeight() {
  if (!_runsPanel) return;
  g_autofree char* path = panelHeightPath();
  g_autofree char* folder = g_path_get_dirname(path);
  if (g_mkdir_with_parents(folder, 0700) != 0) return;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  g_key_file_set_integer(keys, "Panel", "Height", _panelHeight);
  g_key_file_save_to_file(keys, path, nullptr);
}

std::optional<Completion<SameCommandAnswer>> PageFrame::askSameCommand(const std::string& name) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askSameCommandQuestion(parent, name);
}

std::optional<Completion<bool>> PageFrame::askQuitWithRuns(std::size_t live) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askQuitQuestion(parent, live);
}

void PageFrame::closeWindow() {
  GtkWindow* shown = window();
  if (shown == nullptr) return;
  _closing = true;
  gtk_window_close(shown);
}

void PageFrame::followWindow() {
  GtkWindow* shown = window();
  if (shown == _followedWindow) return;
  _windowClose.disconnect();
  _windowGone.disconnect();
  _followedWindow = shown;
  if (shown == nullptr) return;
  _windowClose = gtk::connect(shown, "delete-event", [this](GdkEvent*) -> gboolean {
    if (_closing || _actions == nullptr) return FALSE;
    savePanelHeight();
    return _actions->closeRequested() ? FALSE : TRUE;
  });
  _windowGone = gtk::connect(shown, "destroy", [this] {
    _windowClose.release();
    _windowGone.release();
    _followedWindow = nullptr;
  });
}

std::optional<Completion<std::optional<PushAnswer>>> PageFrame::askPush(
    const PushQuestion& question) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askPush(parent, question);
}

std::optional<Completion<bool>> PageFrame::askPushBehind(const BranchState& branch) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askPushBehind(parent, branch);
}

std::optional<Completion<bool>> PageFrame::askPushSecrets(const std::vector<std::string>& paths) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askPushSecrets(parent, paths);
}

std::optional<Completion<bool>> PageFrame::askDivergedPull() {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askDivergedPull(parent);
}

std::optional<Completion<std::optional<std::vector<std::size_t>>>> PageFrame::chooseProjectTasks(
    const std::vector<ProjectTaskChoice>& choices) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::chooseProjectTasks(parent, choices);
}

std::optional<Completion<std::optional<std::vector<std::string>>>> PageFrame::askCommandQuestions(
    const std::string& commandName, const std::vector<CommandQuestion>& questions,
    const std::vector<std::string>& initial) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askCommandQuestions(parent, commandName, questions, initial);
}

std::optional<Completion<bool>> PageFrame::askInstall(const std::string& text,
                                                      const std::string& confirmLabel) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askInstallQuestion(parent, text, confirmLabel);
}

std::optional<Completion<std::optional<bool>>> PageFrame::askUninstall() {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askUninstallQuestion(parent);
}

std::unique_ptr<OpenDialog> PageFrame::showInstallProgress() {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog<gtk::Owned<>>>(kicklet::showInstallProgress(parent));
}

std::unique_ptr<UpdateProgressView> PageFrame::showUpdateProgress(std::function<void()> onCancel) {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedUpdateProgress>(parent, std::move(onCancel));
}

std::optional<Completion<bool>> PageFrame::showInstallError(const std::string& step,
                                                            const std::string& error) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::showInstallError(parent, step, error);
}

}  // namespace kicklet

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/dialogs.h"
#include "screens/gtk_layer.h"
#include "screens/page_host.h"
#include "screens/view_inputs.h"
#include "screens/view_rules.h"

namespace kicklet {

enum class ViewAction : int;

// A toolbar image waiting for its themed icon.
struct PendingIcon {
  gtk::Ref<GtkWidget> image;
  const char* name;
};

// The main window's content, built from its inputs on every render. It updates its widgets
// in place so scroll positions and focus survive, but keeps no state a fresh build would not
// have (open menus, dialogs and pages apart).
class KickletView {
 public:
  KickletView(PageHost& host, std::string assetsDir);
  ~KickletView();
  KickletView(const KickletView&) = delete;
  KickletView& operator=(const KickletView&) = delete;

  // The view's root widget (a vertical box), owned by the view.
  GtkWidget* widget() const { return _root; }

  void render(KickletViewInputs inputs);
  const KickletViewInputs& inputs() const { return _inputs; }

  // Surfaces the menus and dialogs open from; exposed for tests.
  GtkListBox* historyList();
  GtkListBox* commandList();
  GtkSearchEntry* filterEntry();
  // Indices into the commands of the rows shown, in order.
  const std::vector<std::size_t>& shownCommands() const { return _shownCommands; }

  // A command dialog is open (the page then keeps an outside change from replacing its file).
  bool editing() const;

 private:
  friend struct KickletViewPrivate;

  // The menus and questions of a command row hold the entry as the row showed it.
  void _showCommandMenu(GdkEvent* event, const CommandRef& ref);
  void _showCommandDialog(std::optional<std::size_t> index);
  void _runLaunchCommand(const CommandRef& ref);
  // "Lần chạy gần đây" of the open launch file, as a full page.
  void _showRecentRuns();
  void _confirmDelete(const CommandRef& ref);
  // "Thêm từ dự án…": the page scans the open file's folder and asks which tasks to add.
  void _addFromProject();
  void _showHistoryMenu(GdkEvent* event, const HistoryEntry& entry);
  // The file choosers behind "Mở tệp .kxl…" (Ctrl+O) and "Tạo tệp .kxl…" (Ctrl+N).
  void _chooseOpenFile();
  void _chooseNewFile();
  // A drop of files on the window: the first launch file among them opens.
  bool _openDropped(const std::vector<std::string>& uris);

  class LazyRows;

  GtkWindow* window() const;
  void buildTopBar();
  void buildBody();
  void buildCommandList();
  void buildHistoryList();
  void renderToolbar();
  void renderHistory(bool historyChanged);
  void renderCommands(bool commandsChanged);
  GtkWidget* buildHistoryRow(std::size_t index);
  GtkWidget* buildCommandRow(std::size_t at);
  void renderIndicator(GtkWidget* holder, const GitIndicator& indicator);
  // Replaces the open context menu with `menu` (attached to `attachTo`) and pops it up.
  void popup(GtkWidget* menu, GtkWidget* attachTo, GdkEvent* event);
  void applyFilter();
  // The entry at `index` of the commands shown now.
  CommandRef commandAt(std::size_t index) const;
  // True, and says so, while a modal dialog or a context menu is open over the window: the
  // open file must not change under the entry or file it acts on.
  bool switchBlocked();
  std::optional<std::size_t> focusedCommand();
  void attachToWindow();
  void detachFromWindow();
  // The view's actions and the keys bound to them (kicklet_view_actions.cc).
  void buildActions();
  // Which actions the keys may start now.
  void updateActionsEnabled();
  void runAction(ViewAction action, GVariant* parameter);
  void showShortcuts();
  // "Cài đặt" and "Thông tin" as full pages.
  void showSettings();
  void showInformation();
  void disposeChooser();

  PageHost& _host;
  std::string _assetsDir;
  KickletViewInputs _inputs;
  bool _firstRender = true;

  gtk::Owned<> _root;
  GtkWidget* _topBar = nullptr;
  GtkWidget* _title = nullptr;
  GtkWidget* _checkAllButton = nullptr;
  GtkWidget* _openFolderButton = nullptr;
  GtkWidget* _gitPullButton = nullptr;
  GtkWidget* _gitPushButton = nullptr;
  GtkWidget* _addButton = nullptr;
  GtkWidget* _menuButton = nullptr;
  GtkWidget* _recentRunsItem = nullptr;
  GtkWidget* _fromProjectItem = nullptr;   // "Thêm từ dự án…" of the application menu
  GtkWidget* _fromProjectStart = nullptr;  // the same on the pane of a file without commands
  // Where the row moved by Alt+Up or Alt+Down is to be focused once the list shows it.
  long _focusAfterMove = -1;
  GtkWidget* _updateStrip = nullptr;
  GtkWidget* _updateButton = nullptr;

  GtkWidget* _body = nullptr;
  GtkWidget* _side = nullptr;
  GtkWidget* _warning = nullptr;
  GtkWidget* _historyScroller = nullptr;
  GtkWidget* _historyList = nullptr;
  GtkWidget* _commandPane = nullptr;
  GtkWidget* _spinner = nullptr;
  GtkWidget* _paneText = nullptr;
  GtkWidget* _paneTextBox = nullptr;
  GtkWidget* _paneReason = nullptr;
  GtkWidget* _startButtons = nullptr;
  GtkWidget* _listBox = nullptr;
  GtkWidget* _filter = nullptr;
  GtkWidget* _commandScroller = nullptr;
  GtkWidget* _commandList = nullptr;
  // Menus live in popup windows of their own, outside the root's tree.
  gtk::Owned<> _appMenu;
  gtk::Owned<> _contextMenu;

  std::vector<PendingIcon> _pendingIcons;  // set in the frame after the first
  std::vector<std::size_t> _shownCommands;
  std::weak_ptr<CommandDialogLink> _commandDialog;
  GtkWindow* _attachedWindow = nullptr;
  // A toplevel GTK owns; destroyed with the view or disposed of once it has answered.
  GtkWidget* _chooser = nullptr;
  gtk::Ref<GtkWidget> _shortcutsWindow;
  gtk::Ref<GSimpleActionGroup> _actions;
  // Moved to each new window the view is put in.
  gtk::Ref<GtkAccelGroup> _accelerators;

  std::unique_ptr<LazyRows> _historyRows;
  std::unique_ptr<LazyRows> _commandRows;
  std::vector<GtkWidget*> _indicatorHolders;  // one per built history row
  std::vector<GitIndicator> _shownIndicators;

  // The handlers of widgets rebuilt over the view's life, cut when those widgets go.
  gtk::Connections _commandRowSignals;
  gtk::Connections _contextMenuSignals;
  gtk::Connection _chooserResponse;
  gtk::Connection _shortcutsGone;
  // The window's destruction: its keys go with it, so a view that outlives it touches it no more.
  gtk::Connection _windowGone;
  gtk::Connections _signals;
};

}  // namespace kicklet

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "screens/dialogs.h"
#include "screens/gtk_layer.h"
#include "screens/page_host.h"
#include "screens/view_inputs.h"
#include "screens/view_rules.h"

namespace kicklet {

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
  GtkWidget* widget() const { return root_; }

  void render(KickletViewInputs inputs);
  const KickletViewInputs& inputs() const { return inputs_; }

  // Surfaces the menus and dialogs open from; exposed for tests.
  GtkListBox* historyList() const;
  GtkListBox* commandList() const;
  GtkSearchEntry* filterEntry() const;
  // Indices into the commands of the rows shown, in order.
  const std::vector<std::size_t>& shownCommands() const { return shownCommands_; }

  // A command dialog is open (the page then keeps an outside change from replacing its file).
  bool editing() const;

 private:
  friend struct KickletViewPrivate;

  void _showCommandMenu(GdkEvent* event, std::size_t index);
  void _showCommandDialog(std::optional<std::size_t> index);
  void _runLaunchCommand(const std::string& name, const std::string& command);
  void _confirmDelete(std::size_t index, const std::string& name);
  void _showHistoryMenu(GdkEvent* event, const HistoryEntry& entry);
  // The file choosers behind "Mở tệp .kxl…" (Ctrl+O) and "Tạo tệp .kxl…" (Ctrl+N).
  void _chooseOpenFile();
  void _chooseNewFile();
  // A drop of files on the window: the first launch file among them opens.
  bool _openDropped(const std::vector<std::string>& uris);
  // The window's keys; true when the key was one of ours.
  bool _handleKey(GdkEventKey* event);

  class LazyRows;
  struct HistoryRow;

  Gtk::Window* window();
  void buildTopBar();
  void buildBody();
  void renderToolbar();
  void renderHistory(bool historyChanged);
  void renderCommands(bool commandsChanged);
  Gtk::ListBoxRow* buildHistoryRow(std::size_t index);
  Gtk::ListBoxRow* buildCommandRow(std::size_t at);
  void renderIndicator(Gtk::Box& holder, const GitIndicator& indicator);
  void showAppMenu();
  void popup(Gtk::Menu& menu, GdkEvent* event);
  void applyFilter();
  std::optional<std::size_t> focusedCommand();
  void attachToWindow();
  void showShortcuts();

  PageHost& host_;
  std::string assetsDir_;
  KickletViewInputs inputs_;
  bool firstRender_ = true;

  Gtk::Box topBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label title_;
  Gtk::Button* checkAllButton_ = nullptr;
  Gtk::Button* openFolderButton_ = nullptr;
  Gtk::Button* gitPullButton_ = nullptr;
  Gtk::Button* gitPushButton_ = nullptr;
  Gtk::Button* addButton_ = nullptr;
  Gtk::MenuButton menuButton_;
  Gtk::Menu appMenu_;
  Gtk::Box updateStrip_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button updateButton_;

  Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box side_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label warning_;
  Gtk::ScrolledWindow historyScroller_;
  Gtk::ListBox historyList_;
  Gtk::Stack commandPane_;
  Gtk::Spinner spinner_;
  Gtk::Label paneText_;
  Gtk::Box paneTextBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label paneReason_;
  Gtk::Box startButtons_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box listBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::SearchEntry filter_;
  std::vector<std::size_t> shownCommands_;
  std::weak_ptr<CommandDialogLink> commandDialog_;
  Gtk::Window* attachedWindow_ = nullptr;
  sigc::connection keyConnection_;
  std::unique_ptr<Gtk::FileChooserDialog> chooser_;
  GtkWidget* shortcutsWindow_ = nullptr;
  Gtk::ScrolledWindow commandScroller_;
  Gtk::ListBox commandList_;

  std::unique_ptr<LazyRows> historyRows_;
  std::unique_ptr<LazyRows> commandRows_;
  std::vector<Gtk::Box*> indicatorHolders_;  // one per built history row
  std::vector<GitIndicator> shownIndicators_;
  std::unique_ptr<Gtk::Menu> contextMenu_;
};

}  // namespace kicklet

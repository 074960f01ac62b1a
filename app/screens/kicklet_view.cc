#include "screens/kicklet_view.h"

#include "screens/dialogs.h"
#include "support/paths.h"
#include "screens/information_page.h"
#include "screens/settings_page.h"

namespace kicklet {

// Builds list rows only as they come into view: a first batch, then more whenever the
// scroll position nears the end of what is built.
class KickletView::LazyRows {
 public:
  LazyRows(Gtk::ScrolledWindow& scroller, Gtk::ListBox& list,
           std::function<Gtk::ListBoxRow*(std::size_t)> build,
           std::function<void(std::size_t, Gtk::ListBoxRow&)> placed = {})
      : list_(list), build_(std::move(build)), placed_(std::move(placed)) {
    auto adjustment = scroller.get_vadjustment();
    auto check = [this, adjustment] {
      if (adjustment->get_value() + 2 * adjustment->get_page_size() >= adjustment->get_upper()) {
        grow();
      }
    };
    connections_.push_back(adjustment->signal_value_changed().connect(check));
    connections_.push_back(adjustment->signal_changed().connect(check));
  }
  ~LazyRows() {
    for (auto& c : connections_) c.disconnect();
  }

  // `atLeast`: rows to build at once, so a scroll position further down survives a rebuild.
  void reset(std::size_t count, std::size_t atLeast = 0) {
    for (Gtk::Widget* child : list_.get_children()) {
      list_.remove(*child);
      delete child;
    }
    built_ = 0;
    count_ = count;
    do {
      grow();
    } while (built_ < std::min(atLeast, count_));
  }
  std::size_t built() const { return built_; }

 private:
  static constexpr std::size_t kBatch = 40;
  void grow() {
    const std::size_t end = std::min(count_, built_ + kBatch);
    for (; built_ < end; ++built_) {
      Gtk::ListBoxRow* row = build_(built_);
      row->show_all();
      list_.append(*row);
      if (placed_) placed_(built_, *row);
    }
  }

  Gtk::ListBox& list_;
  std::function<Gtk::ListBoxRow*(std::size_t)> build_;
  std::function<void(std::size_t, Gtk::ListBoxRow&)> placed_;
  std::size_t count_ = 0;
  std::size_t built_ = 0;
  std::vector<sigc::connection> connections_;
};

namespace {

bool isRightButtonRelease(GdkEventButton* event) {
  return event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_SECONDARY;
}

Gtk::Label* makeBadge(const std::string& text, const std::string& tooltip,
                      const std::string& styleClass) {
  auto* badge = Gtk::make_managed<Gtk::Label>(text);
  badge->set_tooltip_text(tooltip);
  setAccessibleName(*badge, tooltip);
  badge->get_style_context()->add_class("badge");
  badge->get_style_context()->add_class(styleClass);
  badge->set_valign(Gtk::ALIGN_CENTER);
  return badge;
}

}  // namespace

KickletView::KickletView(PageHost& host, std::string assetsDir)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), host_(host), assetsDir_(std::move(assetsDir)) {
  get_style_context()->add_class("kicklet-root");
  buildTopBar();
  buildBody();
  historyRows_ = std::make_unique<LazyRows>(
      historyScroller_, historyList_, [this](std::size_t i) { return buildHistoryRow(i); },
      [this](std::size_t i, Gtk::ListBoxRow& row) {
        // Rows built later, on scrolling, take the highlight of the open file too.
        if (inputs_.configPath && inputs_.history[i].path == *inputs_.configPath) {
          historyList_.select_row(row);
        }
      });
  commandRows_ = std::make_unique<LazyRows>(commandScroller_, commandList_,
                                            [this](std::size_t i) { return buildCommandRow(i); });
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { attachToWindow(); });
  // Files dropped anywhere on the view.
  drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
  signal_drag_data_received().connect(
      [this](const Glib::RefPtr<Gdk::DragContext>& context, int, int,
             const Gtk::SelectionData& data, guint, guint time) {
        std::vector<std::string> uris;
        for (const Glib::ustring& uri : data.get_uris()) uris.push_back(uri);
        const bool opened = _openDropped(uris);
        context->drag_finish(opened, false, time);
      });
  show_all();
}

KickletView::~KickletView() {
  keyConnection_.disconnect();
  if (shortcutsWindow_ != nullptr) gtk_widget_destroy(shortcutsWindow_);
}

void KickletView::attachToWindow() {
  Gtk::Window* w = window();
  if (w == attachedWindow_) return;
  keyConnection_.disconnect();
  attachedWindow_ = w;
  // Before the focused widget's own handling, so Ctrl+1 works with the filter focused too.
  if (w != nullptr) {
    keyConnection_ = w->signal_key_press_event().connect(
        [this](GdkEventKey* event) { return _handleKey(event); }, false);
  }
}

std::optional<std::size_t> KickletView::focusedCommand() {
  if (attachedWindow_ == nullptr) return std::nullopt;
  for (Gtk::Widget* w = attachedWindow_->get_focus(); w != nullptr; w = w->get_parent()) {
    auto* row = dynamic_cast<Gtk::ListBoxRow*>(w);
    if (row != nullptr && row->get_parent() == &commandList_) {
      const auto at = static_cast<std::size_t>(row->get_index());
      if (at < shownCommands_.size()) return shownCommands_[at];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool KickletView::_handleKey(GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (ctrl && key == GDK_KEY_q) {
    if (attachedWindow_ != nullptr) attachedWindow_->close();
    return true;
  }
  // The rest belongs to the main view, not to the settings or information page over it.
  if (!get_mapped()) return false;
  const ToolbarState state = toolbarStateFor(inputs_);
  if ((mods & GDK_CONTROL_MASK) != 0 &&
      (event->keyval == GDK_KEY_question || (key == GDK_KEY_slash && (mods & GDK_SHIFT_MASK)))) {
    showShortcuts();
    return true;
  }
  if (ctrl && key == GDK_KEY_o) {
    if (!inputs_.loading) _chooseOpenFile();
    return true;
  }
  if (ctrl && key == GDK_KEY_n) {
    if (!inputs_.loading) _chooseNewFile();
    return true;
  }
  if (ctrl && key == GDK_KEY_f) {
    filter_.grab_focus();
    return true;
  }
  if (ctrl && key >= GDK_KEY_1 && key <= GDK_KEY_9) {
    const std::size_t at = key - GDK_KEY_1;
    if (commandPane_.get_visible_child() == &listBox_ && at < shownCommands_.size()) {
      const LaunchEntry& entry = inputs_.commands[shownCommands_[at]];
      _runLaunchCommand(entry.name, entry.command);
    }
    return true;
  }
  if (ctrl && key == GDK_KEY_e) {
    if (const auto index = focusedCommand(); index && state.addEnabled) _showCommandDialog(*index);
    return true;
  }
  if (mods == 0 && event->keyval == GDK_KEY_Delete) {
    const auto index = focusedCommand();
    if (!index) return false;  // Delete in a text field stays the field's
    _confirmDelete(*index, inputs_.commands[*index].name);
    return true;
  }
  if (mods == 0 && event->keyval == GDK_KEY_F5) {
    if (state.gitShown && state.checkAllEnabled && inputs_.onCheckAllGit) inputs_.onCheckAllGit();
    return true;
  }
  if (ctrl && key == GDK_KEY_comma) {
    host_.pushPage(std::make_unique<SettingsPage>(host_, inputs_.onSettingChanged));
    return true;
  }
  return false;
}

void KickletView::showShortcuts() {
  if (shortcutsWindow_ != nullptr) {
    gtk_window_present(GTK_WINDOW(shortcutsWindow_));
    return;
  }
  static constexpr const char* kShortcuts[][2] = {
      {"<Ctrl>o", "Mở tệp .kxl…"},
      {"<Ctrl>n", "Tạo tệp .kxl…"},
      {"<Ctrl>1 <Ctrl>9", "Chạy lệnh thứ 1 đến 9"},
      {"Return", "Chạy lệnh đang chọn"},
      {"<Ctrl>f", "Lọc lệnh theo tên hoặc dòng lệnh"},
      {"<Ctrl>e", "Sửa lệnh đang chọn"},
      {"Delete", "Xóa lệnh đang chọn"},
      {"F5", "Git Check All"},
      {"<Ctrl>comma", "Cài đặt"},
      {"<Ctrl>question", "Phím tắt"},
      {"<Ctrl>q", "Đóng cửa sổ"},
  };
  std::string ui =
      "<interface><object class='GtkShortcutsWindow' id='shortcuts'><property "
      "name='modal'>1</property><child><object class='GtkShortcutsSection'><property "
      "name='visible'>1</property><property name='section-name'>main</property><child><object "
      "class='GtkShortcutsGroup'><property name='visible'>1</property><property "
      "name='title'>Kicklet</property>";
  for (const auto& [accelerator, title] : kShortcuts) {
    g_autofree char* keys = g_markup_escape_text(accelerator, -1);
    g_autofree char* words = g_markup_escape_text(title, -1);
    ui += "<child><object class='GtkShortcutsShortcut'><property name='visible'>1</property>"
          "<property name='accelerator'>" +
          std::string(keys) + "</property><property name='title'>" + words +
          "</property></object></child>";
  }
  ui += "</object></child></object></child></object></interface>";
  GtkBuilder* builder = gtk_builder_new_from_string(ui.c_str(), -1);
  shortcutsWindow_ = GTK_WIDGET(gtk_builder_get_object(builder, "shortcuts"));
  g_object_ref_sink(shortcutsWindow_);
  g_object_unref(builder);
  if (attachedWindow_ != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(shortcutsWindow_), attachedWindow_->gobj());
  }
  g_signal_connect(shortcutsWindow_, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     auto* view = static_cast<KickletView*>(self);
                     if (view->shortcutsWindow_ == w) {
                       view->shortcutsWindow_ = nullptr;
                       g_object_unref(w);
                     }
                   }),
                   this);
  gtk_widget_show_all(shortcutsWindow_);
}

namespace {

bool isLaunchFileName(const std::string& path) {
  const std::string name = fileName(path);
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".kxl";
}

// Deletes a chooser once GTK has finished delivering its response.
void disposeChooser(std::unique_ptr<Gtk::FileChooserDialog>& chooser) {
  Gtk::FileChooserDialog* done = chooser.release();
  if (done == nullptr) return;
  done->hide();
  Glib::signal_idle().connect_once([done] { delete done; });
}

}  // namespace

bool KickletView::_openDropped(const std::vector<std::string>& uris) {
  if (inputs_.loading || !inputs_.onOpenConfig) return false;
  for (const std::string& uri : uris) {
    g_autofree char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path != nullptr && isLaunchFileName(path)) {
      inputs_.onOpenConfig(path, true);
      return true;
    }
  }
  return false;
}

void KickletView::_chooseOpenFile() {
  Gtk::Window* parent = window();
  if (parent == nullptr || inputs_.loading) return;
  disposeChooser(chooser_);
  chooser_ = std::make_unique<Gtk::FileChooserDialog>(*parent, "Mở tệp .kxl",
                                                      Gtk::FILE_CHOOSER_ACTION_OPEN);
  chooser_->set_modal(true);
  chooser_->add_button("Hủy", Gtk::RESPONSE_CANCEL);
  chooser_->add_button("Mở", Gtk::RESPONSE_ACCEPT);
  chooser_->set_default_response(Gtk::RESPONSE_ACCEPT);
  auto filter = Gtk::FileFilter::create();
  filter->set_name("Tệp .kxl");
  filter->add_pattern("*.[kK][xX][lL]");
  chooser_->add_filter(filter);
  if (inputs_.configPath) chooser_->set_current_folder(parentPath(*inputs_.configPath));
  chooser_->signal_response().connect([this](int response) {
    const std::string path = response == Gtk::RESPONSE_ACCEPT ? chooser_->get_filename() : "";
    disposeChooser(chooser_);
    if (!path.empty() && !inputs_.loading && inputs_.onOpenConfig) inputs_.onOpenConfig(path, true);
  });
  chooser_->show();
}

void KickletView::_chooseNewFile() {
  Gtk::Window* parent = window();
  if (parent == nullptr || inputs_.loading) return;
  disposeChooser(chooser_);
  chooser_ = std::make_unique<Gtk::FileChooserDialog>(*parent, "Tạo tệp .kxl",
                                                      Gtk::FILE_CHOOSER_ACTION_SAVE);
  chooser_->set_modal(true);
  // An existing file is refused when it is written, never replaced.
  chooser_->set_do_overwrite_confirmation(false);
  chooser_->add_button("Hủy", Gtk::RESPONSE_CANCEL);
  chooser_->add_button("Tạo", Gtk::RESPONSE_ACCEPT);
  chooser_->set_default_response(Gtk::RESPONSE_ACCEPT);
  if (inputs_.configPath) chooser_->set_current_folder(parentPath(*inputs_.configPath));
  chooser_->set_current_name("launch.kxl");
  chooser_->signal_response().connect([this](int response) {
    std::string path = response == Gtk::RESPONSE_ACCEPT ? chooser_->get_filename() : "";
    disposeChooser(chooser_);
    if (path.empty() || inputs_.loading || !inputs_.onCreateConfig) return;
    if (!isLaunchFileName(path)) path += ".kxl";
    inputs_.onCreateConfig(path);
  });
  chooser_->show();
}

Gtk::Window* KickletView::window() { return dynamic_cast<Gtk::Window*>(get_toplevel()); }

void KickletView::buildTopBar() {
  topBar_.get_style_context()->add_class("top-bar");
  topBar_.set_spacing(4);
  title_.get_style_context()->add_class("page-title");
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  topBar_.pack_start(title_, false, false);

  checkAllButton_ = makeIconButton("document-save-symbolic", "Git Check All");
  checkAllButton_->set_margin_start(30);
  checkAllButton_->signal_clicked().connect([this] {
    if (inputs_.onCheckAllGit) inputs_.onCheckAllGit();
  });
  topBar_.pack_start(*checkAllButton_, false, false);

  menuButton_.set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
  menuButton_.set_tooltip_text("Mở menu");
  menuButton_.set_relief(Gtk::RELIEF_NONE);
  setAccessibleName(menuButton_, "Mở menu");
  auto* openItem = Gtk::make_managed<Gtk::MenuItem>("Mở tệp .kxl…");
  auto* createItem = Gtk::make_managed<Gtk::MenuItem>("Tạo tệp .kxl…");
  openItem->signal_activate().connect([this] { _chooseOpenFile(); });
  createItem->signal_activate().connect([this] { _chooseNewFile(); });
  appMenu_.append(*openItem);
  appMenu_.append(*createItem);
  appMenu_.append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
  auto* settingsItem = Gtk::make_managed<Gtk::MenuItem>("Cài đặt");
  auto* infoItem = Gtk::make_managed<Gtk::MenuItem>("Thông tin");
  settingsItem->signal_activate().connect([this] {
    host_.pushPage(std::make_unique<SettingsPage>(host_, inputs_.onSettingChanged));
  });
  infoItem->signal_activate().connect([this] {
    host_.pushPage(std::make_unique<InformationPage>(host_, inputs_.onInstallUpdate));
  });
  appMenu_.append(*settingsItem);
  appMenu_.append(*infoItem);
  appMenu_.show_all();
  menuButton_.set_popup(appMenu_);
  topBar_.pack_end(menuButton_, false, false);

  addButton_ = makeIconButton("list-add-symbolic", "Add command");
  addButton_->signal_clicked().connect([this] { _showCommandDialog(std::nullopt); });
  topBar_.pack_end(*addButton_, false, false);
  gitPushButton_ = makeIconButton("go-up-symbolic", "Git Push");
  gitPushButton_->signal_clicked().connect([this] {
    if (inputs_.onGitPush) inputs_.onGitPush();
  });
  topBar_.pack_end(*gitPushButton_, false, false);
  gitPullButton_ = makeIconButton("go-down-symbolic", "Git Pull");
  gitPullButton_->signal_clicked().connect([this] {
    if (inputs_.onGitPull) inputs_.onGitPull();
  });
  topBar_.pack_end(*gitPullButton_, false, false);
  openFolderButton_ = makeIconButton("folder-open-symbolic", "Mở thư mục chứa tệp .kxl");
  openFolderButton_->signal_clicked().connect([this] {
    if (inputs_.configPath && inputs_.onOpenConfigFolder) {
      inputs_.onOpenConfigFolder(*inputs_.configPath);
    }
  });
  topBar_.pack_end(*openFolderButton_, false, false);
  pack_start(topBar_, false, false);

  updateStrip_.set_size_request(-1, 32);
  updateStrip_.get_style_context()->add_class("update-strip");
  updateButton_.set_relief(Gtk::RELIEF_NONE);
  updateButton_.get_style_context()->add_class("update-button");
  updateButton_.signal_clicked().connect([this] {
    if (inputs_.updateOffer && !inputs_.updateInProgress && inputs_.onInstallUpdate) {
      inputs_.onInstallUpdate(*inputs_.updateOffer);
    }
  });
  updateStrip_.pack_start(updateButton_, true, true);
  updateStrip_.set_no_show_all(true);
  updateButton_.show();
  pack_start(updateStrip_, false, false);
  auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  pack_start(*separator, false, false);
}

void KickletView::buildBody() {
  side_.set_size_request(200, -1);
  side_.get_style_context()->add_class("history-side");
  commandPane_.get_style_context()->add_class("command-pane");
  warning_.set_line_wrap(true);
  warning_.set_xalign(0);
  warning_.set_margin_start(16);
  warning_.set_margin_end(16);
  warning_.set_margin_top(8);
  warning_.set_margin_bottom(8);
  warning_.get_style_context()->add_class("warning-line");
  warning_.set_no_show_all(true);
  side_.pack_start(warning_, false, false);
  historyList_.set_selection_mode(Gtk::SELECTION_SINGLE);
  historyList_.set_activate_on_single_click(true);
  setAccessibleName(historyList_, "History");
  historyList_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const auto index = static_cast<std::size_t>(row->get_index());
    // A click never changes the highlight itself: it follows the open path.
    renderHistory(false);
    if (inputs_.loading || index >= inputs_.history.size() || !inputs_.onOpenConfig) return;
    inputs_.onOpenConfig(inputs_.history[index].path, false);
  });
  historyList_.signal_button_release_event().connect([this](GdkEventButton* event) {
    if (!isRightButtonRelease(event)) return false;
    Gtk::ListBoxRow* row = historyList_.get_row_at_y(static_cast<int>(event->y));
    if (row == nullptr) return false;
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index < inputs_.history.size()) {
      _showHistoryMenu(reinterpret_cast<GdkEvent*>(event), inputs_.history[index]);
    }
    return true;
  });
  // The side list keeps its width whatever a row holds: a row wider than it is cut at the
  // right instead of widening it.
  historyScroller_.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  historyScroller_.add(historyList_);
  side_.pack_start(historyScroller_, true, true);
  body_.pack_start(side_, false, false);
  body_.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), false, false);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");
  paneText_.set_line_wrap(true);
  paneText_.set_justify(Gtk::JUSTIFY_CENTER);
  paneReason_.set_line_wrap(true);
  paneReason_.set_justify(Gtk::JUSTIFY_CENTER);
  paneReason_.set_selectable(true);
  paneReason_.get_style_context()->add_class("dim-label");
  paneReason_.set_no_show_all(true);
  auto* openStart = Gtk::make_managed<Gtk::Button>("Mở tệp .kxl…");
  auto* createStart = Gtk::make_managed<Gtk::Button>("Tạo tệp .kxl…");
  openStart->get_style_context()->add_class("suggested-action");
  openStart->set_tooltip_text("Ctrl+O");
  createStart->set_tooltip_text("Ctrl+N");
  setAccessibleName(*openStart, "Mở tệp .kxl…");
  setAccessibleName(*createStart, "Tạo tệp .kxl…");
  openStart->signal_clicked().connect([this] { _chooseOpenFile(); });
  createStart->signal_clicked().connect([this] { _chooseNewFile(); });
  startButtons_.set_spacing(8);
  startButtons_.set_halign(Gtk::ALIGN_CENTER);
  startButtons_.pack_start(*openStart, false, false);
  startButtons_.pack_start(*createStart, false, false);
  startButtons_.set_no_show_all(true);
  openStart->show();
  createStart->show();
  paneTextBox_.set_spacing(12);
  paneTextBox_.set_valign(Gtk::ALIGN_CENTER);
  paneTextBox_.set_margin_start(24);
  paneTextBox_.set_margin_end(24);
  paneTextBox_.pack_start(paneText_, false, false);
  paneTextBox_.pack_start(paneReason_, false, false);
  paneTextBox_.pack_start(startButtons_, false, false);
  filter_.set_placeholder_text("Lọc theo tên hoặc lệnh (Ctrl+F)");
  setAccessibleName(filter_, "Lọc lệnh");
  filter_.set_margin_start(8);
  filter_.set_margin_end(8);
  filter_.set_margin_top(6);
  filter_.set_margin_bottom(6);
  // Plain "changed", not the search entry's delayed signal: the list follows every key.
  filter_.signal_changed().connect([this] { applyFilter(); });
  filter_.signal_stop_search().connect([this] { filter_.set_text(""); });
  commandList_.set_selection_mode(Gtk::SELECTION_NONE);
  commandList_.set_activate_on_single_click(true);
  setAccessibleName(commandList_, "Commands");
  commandList_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const auto at = static_cast<std::size_t>(row->get_index());
    if (at >= shownCommands_.size()) return;
    const std::size_t index = shownCommands_[at];
    _runLaunchCommand(inputs_.commands[index].name, inputs_.commands[index].command);
  });
  commandList_.signal_button_release_event().connect([this](GdkEventButton* event) {
    if (!isRightButtonRelease(event)) return false;
    Gtk::ListBoxRow* row = commandList_.get_row_at_y(static_cast<int>(event->y));
    if (row == nullptr) return false;
    const auto at = static_cast<std::size_t>(row->get_index());
    if (at < shownCommands_.size()) {
      _showCommandMenu(reinterpret_cast<GdkEvent*>(event), shownCommands_[at]);
    }
    return true;
  });
  commandScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  commandScroller_.add(commandList_);
  commandPane_.add(spinner_, "loading");
  listBox_.pack_start(filter_, false, false);
  listBox_.pack_start(commandScroller_, true, true);
  commandPane_.add(paneTextBox_, "text");
  commandPane_.add(listBox_, "list");
  body_.pack_start(commandPane_, true, true);
  pack_start(body_, true, true);
}

void KickletView::render(KickletViewInputs inputs) {
  const bool historyChanged = firstRender_ || inputs.history != inputs_.history;
  const bool commandsChanged = firstRender_ || inputs.commands != inputs_.commands;
  inputs_ = std::move(inputs);
  firstRender_ = false;
  renderToolbar();
  renderHistory(historyChanged);
  renderCommands(commandsChanged);
  if (inputs_.changedOnDisk) {
    if (auto link = commandDialog_.lock(); link && link->changedOnDisk) link->changedOnDisk();
  }
}

bool KickletView::editing() const {
  const auto link = commandDialog_.lock();
  return link && link->changedOnDisk;
}

void KickletView::renderToolbar() {
  title_.set_text(inputs_.title.value_or("Kicklet"));
  if (attachedWindow_ != nullptr) {
    const std::string title = windowTitleFor(inputs_);
    attachedWindow_->set_title(title);
    // The host's header bar has a title of its own.
    if (Gtk::Widget* bar = attachedWindow_->get_titlebar(); bar && GTK_IS_HEADER_BAR(bar->gobj())) {
      gtk_header_bar_set_title(GTK_HEADER_BAR(bar->gobj()), title.c_str());
    }
  }
  const ToolbarState state = toolbarStateFor(inputs_);
  checkAllButton_->set_visible(state.gitShown);
  checkAllButton_->set_sensitive(state.checkAllEnabled);
  openFolderButton_->set_sensitive(state.openFolderEnabled);
  gitPullButton_->set_visible(state.gitShown);
  gitPullButton_->set_sensitive(state.gitPullPushEnabled);
  gitPushButton_->set_visible(state.gitShown);
  gitPushButton_->set_sensitive(state.gitPullPushEnabled);
  addButton_->set_sensitive(state.addEnabled);

  updateStrip_.set_visible(inputs_.updateOffer.has_value());
  updateButton_.set_label(updateStripText(inputs_));
  updateButton_.set_sensitive(!inputs_.updateInProgress);
}

void KickletView::renderHistory(bool historyChanged) {
  warning_.set_text(inputs_.warningText.value_or(""));
  warning_.set_visible(inputs_.warningText.has_value());
  if (historyChanged) {
    indicatorHolders_.clear();
    shownIndicators_.clear();
    historyRows_->reset(inputs_.history.size());
  }
  const bool git = inputs_.enabledSettings.count(AppSetting::gitSupport) > 0;
  Gtk::ListBoxRow* selected = nullptr;
  for (std::size_t i = 0; i < indicatorHolders_.size(); ++i) {
    const HistoryEntry& entry = inputs_.history[i];
    if (inputs_.configPath && entry.path == *inputs_.configPath) {
      selected = historyList_.get_row_at_index(static_cast<int>(i));
    }
    const GitIndicator indicator = git ? gitIndicatorFor(entry.path, inputs_) : GitIndicator{};
    if (indicator != shownIndicators_[i]) {
      renderIndicator(*indicatorHolders_[i], indicator);
      historyList_.get_row_at_index(static_cast<int>(i))
          ->set_tooltip_text(historyRowTooltip(entry.path, indicator));
      shownIndicators_[i] = indicator;
    }
  }
  if (selected != nullptr) {
    historyList_.select_row(*selected);
  } else {
    historyList_.unselect_all();
  }
}

Gtk::ListBoxRow* KickletView::buildHistoryRow(std::size_t index) {
  const HistoryEntry& entry = inputs_.history[index];
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  row->set_tooltip_text(entry.path);
  setAccessibleName(*row, entry.name);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  box->set_margin_start(8);
  box->set_margin_end(8);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_size_request(32, 32);
  if (entry.iconPath) {
    try {
      icon->set(Gdk::Pixbuf::create_from_file(*entry.iconPath, 32, 32, false));
    } catch (const Glib::Error&) {
      // A missing or broken icon leaves the place empty.
    }
  }
  box->pack_start(*icon, false, false);
  auto* name = Gtk::make_managed<Gtk::Label>(entry.name);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_single_line_mode(true);
  name->set_xalign(0);
  box->pack_start(*name, true, true);
  auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  holder->set_valign(Gtk::ALIGN_CENTER);
  box->pack_end(*holder, false, false);
  row->add(*box);
  indicatorHolders_.push_back(holder);
  shownIndicators_.push_back({});
  const bool git = inputs_.enabledSettings.count(AppSetting::gitSupport) > 0;
  if (git) {
    shownIndicators_.back() = gitIndicatorFor(entry.path, inputs_);
    renderIndicator(*holder, shownIndicators_.back());
    row->set_tooltip_text(historyRowTooltip(entry.path, shownIndicators_.back()));
  }
  return row;
}

void KickletView::renderIndicator(Gtk::Box& holder, const GitIndicator& indicator) {
  for (Gtk::Widget* child : holder.get_children()) {
    holder.remove(*child);
    delete child;
  }
  using Kind = GitIndicator::Kind;
  switch (indicator.kind) {
    case Kind::none:
      break;
    case Kind::checking: {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->set_size_request(18, 18);
      spinner->get_style_context()->add_class("git-checking");
      spinner->set_tooltip_text(indicator.tooltip);
      setAccessibleName(*spinner, indicator.tooltip);
      spinner->start();
      holder.pack_start(*spinner, false, false);
      break;
    }
    case Kind::error:
    case Kind::clean: {
      const bool error = indicator.kind == Kind::error;
      auto* image = Gtk::make_managed<Gtk::Image>();
      image->set_from_icon_name(error ? "dialog-warning-symbolic" : "emblem-ok-symbolic",
                                Gtk::ICON_SIZE_MENU);
      image->get_style_context()->add_class(error ? "git-error" : "git-clean");
      image->set_tooltip_text(indicator.tooltip);
      setAccessibleName(*image, indicator.tooltip);
      holder.pack_start(*image, false, false);
      break;
    }
    case Kind::badges:
      if (indicator.changes) {
        holder.pack_start(
            *makeBadge(badgeText(*indicator.changes), indicator.changesTooltip, "badge-changes"),
            false, false);
      }
      if (indicator.incomingFiles) {
        holder.pack_start(*makeBadge(badgeText(*indicator.incomingFiles), indicator.incomingTooltip,
                                     "badge-incoming"),
                          false, false);
      }
      if (indicator.outgoingCommits) {
        holder.pack_start(*makeBadge(badgeText(*indicator.outgoingCommits, true),
                                     indicator.outgoingTooltip, "badge-outgoing"),
                          false, false);
      }
      break;
  }
  holder.show_all();
}

void KickletView::renderCommands(bool commandsChanged) {
  const CommandPane pane = commandPaneFor(inputs_);
  switch (pane) {
    case CommandPane::loading:
      spinner_.start();
      commandPane_.set_visible_child(spinner_);
      break;
    case CommandPane::error:
    case CommandPane::noFile:
    case CommandPane::noCommands: {
      spinner_.stop();
      paneText_.set_text(pane == CommandPane::error     ? *inputs_.errorText
                         : pane == CommandPane::noFile ? "No recently opened .kxl files."
                                                       : "No commands.");
      std::optional<std::string> reason;
      if (pane == CommandPane::error) reason = inputs_.errorReason;
      if (pane == CommandPane::noFile) reason = "Mở một tệp .kxl có sẵn hoặc tạo tệp mới để bắt đầu.";
      paneReason_.set_text(reason.value_or(""));
      paneReason_.set_visible(reason.has_value());
      // A way on wherever no launch file is shown.
      startButtons_.set_visible(pane != CommandPane::noCommands);
      commandPane_.set_visible_child(paneTextBox_);
      break;
    }
    case CommandPane::list:
      spinner_.stop();
      commandPane_.set_visible_child(listBox_);
      break;
  }
  if (commandsChanged) applyFilter();
}

void KickletView::applyFilter() {
  shownCommands_ = filterCommands(inputs_.commands, filter_.get_text());
  // The rows built so far are built again, so a reload keeps the scroll position.
  auto adjustment = commandScroller_.get_vadjustment();
  const double position = adjustment->get_value();
  const std::size_t built = commandRows_->built();
  commandRows_->reset(shownCommands_.size(), built);
  adjustment->set_value(position);
}

Gtk::ListBoxRow* KickletView::buildCommandRow(std::size_t at) {
  const std::size_t index = shownCommands_[at];
  const LaunchEntry& entry = inputs_.commands[index];
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  setAccessibleName(*row, entry.name);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  box->set_margin_start(12);
  box->set_margin_end(8);
  box->set_margin_top(8);
  box->set_margin_bottom(8);
  if (const auto asset = commandIconAsset(entry.command)) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    try {
      // Asset names are bundle-relative ("assets/gradle.png"); assetsDir_ is assets/ itself.
      const std::string file = asset->substr(asset->find('/') + 1);
      image->set(Gdk::Pixbuf::create_from_file(assetsDir_ + "/" + file, 48, 48, true));
    } catch (const Glib::Error&) {
    }
    image->set_size_request(48, 48);
    box->pack_start(*image, false, false);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* title = Gtk::make_managed<Gtk::Label>(entry.name);
  title->set_xalign(0);
  title->set_line_wrap(true);
  title->get_style_context()->add_class("command-title");
  auto* subtitle = Gtk::make_managed<Gtk::Label>(entry.command);
  subtitle->set_xalign(0);
  subtitle->set_line_wrap(true);
  subtitle->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  subtitle->get_style_context()->add_class("command-line");
  texts->pack_start(*title, false, false);
  texts->pack_start(*subtitle, false, false);
  box->pack_start(*texts, true, true);
  auto* remove = makeIconButton("user-trash-symbolic", "Delete command");
  remove->set_valign(Gtk::ALIGN_CENTER);
  remove->signal_clicked().connect([this, index, name = entry.name] { _confirmDelete(index, name); });
  box->pack_end(*remove, false, false);
  row->add(*box);
  return row;
}

void KickletView::popup(Gtk::Menu& menu, GdkEvent* event) {
  menu.show_all();
  // Anchored at the pointer's release position; GTK keeps it on screen.
  menu.popup_at_pointer(event);
}

void KickletView::_showCommandMenu(GdkEvent* event, std::size_t index) {
  contextMenu_ = std::make_unique<Gtk::Menu>();
  contextMenu_->attach_to_widget(commandList_);
  auto* edit = Gtk::make_managed<Gtk::MenuItem>("Edit");
  edit->signal_activate().connect([this, index] {
    if (commandList_.get_mapped()) _showCommandDialog(index);
  });
  contextMenu_->append(*edit);
  popup(*contextMenu_, event);
}

void KickletView::_showCommandDialog(std::optional<std::size_t> index) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return;
  std::string name, command;
  if (index) {
    if (*index >= inputs_.commands.size()) return;
    name = inputs_.commands[*index].name;
    command = inputs_.commands[*index].command;
  }
  // The surface the dialog came from: the list for an edit, the view for an add.
  Gtk::Widget* origin = index ? static_cast<Gtk::Widget*>(&commandList_) : this;
  CommandSaver saver;
  if (inputs_.onSaveCommand) {
    saver = [this, index, origin](std::string newName, std::string newCommand, bool reloadFirst,
                                  std::function<void(CommandSaveReply)> reply) {
      if (!origin->get_mapped() || !inputs_.onSaveCommand) {
        reply({});
        return;
      }
      inputs_.onSaveCommand({index, std::move(newName), std::move(newCommand), reloadFirst},
                            [reply](KickletViewInputs::SaveReply r) {
                              CommandSaveReply out;
                              if (!r.saved) out.failure = r.message;
                              out.changedOnDisk = r.changedOnDisk;
                              reply(out);
                            });
    };
  }
  commandDialog_ = showCommandDialog(
      *parent, index.has_value(), name, command,
      [this, index, origin](std::string newName, std::string newCommand) {
        if (!origin->get_mapped()) return;
        if (index) {
          if (inputs_.onEditCommand) inputs_.onEditCommand(*index, newName, newCommand);
        } else if (inputs_.onAddCommand) {
          inputs_.onAddCommand(newName, newCommand);
        }
      },
      std::move(saver));
}

void KickletView::_runLaunchCommand(const std::string& name, const std::string& command) {
  if (inputs_.enabledSettings.count(AppSetting::confirmRun) == 0) {
    if (inputs_.onRunCommand) inputs_.onRunCommand(command);
    return;
  }
  Gtk::Window* parent = window();
  if (parent == nullptr) return;
  askConfirmation(*parent,
                  {.title = "Bạn muốn chạy lệnh “" + name + "”?",
                   .content = command,
                   .selectableContent = true,
                   .scrollable = true,
                   .cancelLabel = "Hủy",
                   .confirmLabel = "Chạy"},
                  [this, command] {
                    if (commandList_.get_mapped() && inputs_.onRunCommand) inputs_.onRunCommand(command);
                  });
}

void KickletView::_confirmDelete(std::size_t index, const std::string& name) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return;
  askConfirmation(*parent,
                  {.title = "Delete command?",
                   .content = name,
                   .cancelLabel = "Cancel",
                   .confirmLabel = "Delete"},
                  [this, index] {
                    if (commandList_.get_mapped() && inputs_.onDeleteCommand) {
                      inputs_.onDeleteCommand(index);
                    }
                  });
}

void KickletView::_showHistoryMenu(GdkEvent* event, const HistoryEntry& entry) {
  contextMenu_ = std::make_unique<Gtk::Menu>();
  contextMenu_->attach_to_widget(historyList_);
  auto* remove = Gtk::make_managed<Gtk::MenuItem>("Xóa");
  auto* openFolder = Gtk::make_managed<Gtk::MenuItem>("Mở Explorer");
  remove->signal_activate().connect([this, entry] {
    Gtk::Window* parent = window();
    if (!historyList_.get_mapped() || parent == nullptr) return;
    askConfirmation(*parent,
                    {.title = "Xóa khỏi lịch sử?",
                     .content = "Mục “" + entry.name +
                                "” chỉ bị xóa khỏi lịch sử. Tệp .kxl vẫn được giữ nguyên.",
                     .cancelLabel = "Hủy",
                     .confirmLabel = "OK"},
                    [this, path = entry.path] {
                      if (historyList_.get_mapped() && inputs_.onRemoveHistory) {
                        inputs_.onRemoveHistory(path);
                      }
                    });
  });
  openFolder->signal_activate().connect([this, path = entry.path] {
    if (historyList_.get_mapped() && inputs_.onOpenConfigFolder) inputs_.onOpenConfigFolder(path);
  });
  contextMenu_->append(*remove);
  contextMenu_->append(*openFolder);
  popup(*contextMenu_, event);
}

}  // namespace kicklet

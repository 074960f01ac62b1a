#include "screens/kicklet_view.h"

#include "screens/information_page.h"
#include "screens/kicklet_view_parts.h"
#include "screens/recent_runs_page.h"
#include "screens/settings_page.h"

namespace kicklet {

using namespace view_parts;

namespace view_parts {

GtkWidget* drawnIcon(void (*draw)(cairo_t*)) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 16, 16);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  gtk::connectForever(area, "draw", [area, draw](cairo_t* cr) -> gboolean {
    GtkStyleContext* style = gtk_widget_get_style_context(area);
    GdkRGBA colour;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    gdk_cairo_set_source_rgba(cr, &colour);
    const double w = gtk_widget_get_allocated_width(area);
    const double h = gtk_widget_get_allocated_height(area);
    const double side = std::min(w, h);
    cairo_translate(cr, (w - side) / 2, (h - side) / 2);
    cairo_scale(cr, side / 16, side / 16);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    draw(cr);
    return FALSE;
  });
  return area;
}

}  // namespace view_parts

namespace {

void drawArrowDown(cairo_t* cr) {
  cairo_move_to(cr, 8, 2);
  cairo_line_to(cr, 8, 13.5);
  cairo_move_to(cr, 3.5, 9);
  cairo_line_to(cr, 8, 13.5);
  cairo_line_to(cr, 12.5, 9);
  cairo_stroke(cr);
}

void drawArrowUp(cairo_t* cr) {
  cairo_move_to(cr, 8, 14);
  cairo_line_to(cr, 8, 2.5);
  cairo_move_to(cr, 3.5, 7);
  cairo_line_to(cr, 8, 2.5);
  cairo_line_to(cr, 12.5, 7);
  cairo_stroke(cr);
}

// An icon-sized empty image, given its icon after the first paint: docs/startup.md.
GtkWidget* laterIcon(std::vector<PendingIcon>& pending, const char* iconName) {
  GtkWidget* image = gtk_image_new();
  int width = 16;
  int height = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_BUTTON, &width, &height);
  gtk_widget_set_size_request(image, width, height);
  pending.push_back({gtk::Ref<GtkWidget>::share(image), iconName});
  return image;
}

}  // namespace

KickletView::KickletView(PageHost& host, std::string assetsDir)
    : _host(host), _assetsDir(std::move(assetsDir)) {
  _root.reset(gtk::box(GTK_ORIENTATION_VERTICAL));
  gtk::addClass(_root, "kicklet-root");
  buildTopBar();
  buildBody();
  buildActions();
  _signals.add(
      _root, "hierarchy-changed", [this](GtkWidget*) { attachToWindow(); }, true);
  // Once the view has been drawn, its toolbar icons go into the next frame.
  _signals.add(
      _root, "draw",
      [this](cairo_t*) -> gboolean {
        if (!_pendingIcons.empty()) {
          gtk::idleOnce([icons = std::exchange(_pendingIcons, {})] {
            for (const PendingIcon& icon : icons) {
              gtk_image_set_from_icon_name(GTK_IMAGE(icon.image.get()), icon.name,
                                           GTK_ICON_SIZE_BUTTON);
            }
          });
        }
        return FALSE;
      },
      true);
  // Files dropped anywhere on the view.
  static const GtkTargetEntry kUriList[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(_root, GTK_DEST_DEFAULT_ALL, kUriList, 1, GDK_ACTION_COPY);
  _signals.add(
      _root, "drag-data-received",
      [this](GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time) {
        std::vector<std::string> uris;
        g_auto(GStrv) list = gtk_selection_data_get_uris(data);
        for (gchar** uri = list; uri != nullptr && *uri != nullptr; ++uri) uris.emplace_back(*uri);
        const bool opened = _openDropped(uris);
        gtk_drag_finish(context, opened, FALSE, time);
      },
      true);
  gtk_widget_show_all(_root);
}

KickletView::~KickletView() {
  // The window may outlive the view: its keys must no longer reach it.
  detachFromWindow();
  _chooserResponse.disconnect();
  if (GtkWidget* open = std::exchange(_chooser, nullptr)) gtk_widget_destroy(open);
  _shortcutsGone.disconnect();
  if (_shortcutsWindow) gtk_widget_destroy(_shortcutsWindow);
}

GtkListBox* KickletView::historyList() {
  buildHistoryList();
  return GTK_LIST_BOX(_historyList);
}
GtkListBox* KickletView::commandList() {
  buildCommandList();
  return GTK_LIST_BOX(_commandList);
}
GtkSearchEntry* KickletView::filterEntry() {
  buildCommandList();
  return GTK_SEARCH_ENTRY(_filter);
}

GtkWindow* KickletView::window() const { return gtk::windowOf(_root); }

void KickletView::buildTopBar() {
  _topBar = gtk::box(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk::addClass(_topBar, "top-bar");
  // The title area takes what the toolbar leaves and cuts a long name short there.
  // No spacing of its own: the Git Check All button's margin alone keeps it from the title.
  GtkWidget* titleArea = gtk::box(GTK_ORIENTATION_HORIZONTAL, 0);
  _title = gtk::label("", "page-title");
  gtk_label_set_ellipsize(GTK_LABEL(_title), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(_title), TRUE);
  gtk_label_set_xalign(GTK_LABEL(_title), 0);
  packStart(titleArea, _title, false);
  packStart(_topBar, gtk::fitWidth(titleArea), true);

  _checkAllButton = makeIconButton("document-save-symbolic", "Git Check All");
  gtk_widget_set_margin_start(_checkAllButton, 30);
  _signals.add(
      _checkAllButton, "clicked", [this] { _host.actions().checkAllGit(); }, true);
  packStart(titleArea, _checkAllButton, false);

  _menuButton = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(_menuButton), laterIcon(_pendingIcons, "view-more-symbolic"));
  setTooltip(_menuButton, "Mở menu");
  gtk_button_set_relief(GTK_BUTTON(_menuButton), GTK_RELIEF_NONE);
  setAccessibleName(_menuButton, "Mở menu");
  _appMenu.reset(gtk_menu_new());
  // Opens under the button with its right edge on the button's, so it stays in the window.
  gtk_widget_set_halign(_appMenu, GTK_ALIGN_END);
  GtkWidget* openItem = menuItem(_appMenu, "Mở tệp .kxl…");
  GtkWidget* createItem = menuItem(_appMenu, "Tạo tệp .kxl…");
  _signals.add(
      openItem, "activate", [this] { _chooseOpenFile(); }, true);
  _signals.add(
      createItem, "activate", [this] { _chooseNewFile(); }, true);
  _fromProjectItem = menuItem(_appMenu, "Thêm từ dự án…");
  _signals.add(
      _fromProjectItem, "activate", [this] { _addFromProject(); }, true);
  // With the open file's entries: the runs listed are that project's.
  _recentRunsItem = menuItem(_appMenu, "Lần chạy gần đây");
  _signals.add(
      _recentRunsItem, "activate", [this] { _showRecentRuns(); }, true);
  gtk_menu_shell_append(GTK_MENU_SHELL(_appMenu.get()), gtk_separator_menu_item_new());
  GtkWidget* settingsItem = menuItem(_appMenu, "Cài đặt");
  GtkWidget* infoItem = menuItem(_appMenu, "Thông tin");
  _signals.add(
      settingsItem, "activate", [this] { showSettings(); }, true);
  _signals.add(
      infoItem, "activate", [this] { showInformation(); }, true);
  gtk_widget_show_all(_appMenu);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(_menuButton), _appMenu);
  packEnd(_topBar, _menuButton);

  _addButton = makeImageButton(laterIcon(_pendingIcons, "list-add-symbolic"), "Add command");
  _signals.add(
      _addButton, "clicked", [this] { _showCommandDialog(std::nullopt); }, true);
  packEnd(_topBar, _addButton);
  _gitPushButton = makeImageButton(drawnIcon(drawArrowUp), "Git Push");
  _signals.add(
      _gitPushButton, "clicked", [this] { _host.actions().gitPush(); }, true);
  packEnd(_topBar, _gitPushButton);
  _gitPullButton = makeImageButton(drawnIcon(drawArrowDown), "Git Pull");
  _signals.add(
      _gitPullButton, "clicked", [this] { _host.actions().gitPull(); }, true);
  packEnd(_topBar, _gitPullButton);
  _openFolderButton =
      makeImageButton(laterIcon(_pendingIcons, "folder-open-symbolic"), "Mở thư mục chứa tệp .kxl");
  _signals.add(
      _openFolderButton, "clicked",
      [this] {
        if (_inputs.configPath) _host.actions().openContainingFolder(*_inputs.configPath);
      },
      true);
  packEnd(_topBar, _openFolderButton);
  packStart(_root, _topBar, false);

  _updateStrip = gtk::box(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_size_request(_updateStrip, -1, 32);
  gtk::addClass(_updateStrip, "update-strip");
  _updateButton = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(_updateButton), GTK_RELIEF_NONE);
  gtk::addClass(_updateButton, "update-button");
  _signals.add(
      _updateButton, "clicked",
      [this] {
        if (_inputs.updateOffer && !_inputs.updateInProgress) {
          _host.actions().installUpdate(*_inputs.updateOffer);
        }
      },
      true);
  packStart(_updateStrip, _updateButton, true);
  gtk_widget_set_no_show_all(_updateStrip, TRUE);
  gtk_widget_show(_updateButton);
  packStart(_root, gtk::fitWidth(_updateStrip), false);
  packStart(_root, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), false);
}

void KickletView::buildBody() {
  _body = gtk::box(GTK_ORIENTATION_HORIZONTAL);
  _side = gtk::box(GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_size_request(_side, 200, -1);
  gtk::addClass(_side, "history-side");
  _commandPane = gtk_stack_new();
  // Only the page on show is measured: every page fills the pane anyway.
  gtk_stack_set_homogeneous(GTK_STACK(_commandPane), FALSE);
  gtk::addClass(_commandPane, "command-pane");
  _warning = gtk::label("", "warning-line");
  gtk::wrapAnywhere(_warning);
  gtk_label_set_xalign(GTK_LABEL(_warning), 0);
  gtk::setMargins(_warning, 16, 16, 8, 8);
  gtk_widget_set_no_show_all(_warning, TRUE);
  packStart(_side, _warning, false);
  // Exactly its 200, whatever the warning line or a row holds.
  packStart(_body, gtk::fitWidth(_side), false);
  packStart(_body, gtk_separator_new(GTK_ORIENTATION_VERTICAL), false);

  _spinner = gtk_spinner_new();
  gtk_widget_set_size_request(_spinner, 32, 32);
  gtk_widget_set_halign(_spinner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(_spinner, GTK_ALIGN_CENTER);
  setAccessibleName(_spinner, "Loading");
  _paneText = gtk::label("", "pane-text");
  gtk::wrapAnywhere(_paneText);
  gtk_label_set_justify(GTK_LABEL(_paneText), GTK_JUSTIFY_CENTER);
  _paneReason = gtk::label("", "dim-label");
  gtk::wrapAnywhere(_paneReason);
  gtk_label_set_justify(GTK_LABEL(_paneReason), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(_paneReason), TRUE);
  gtk_widget_set_no_show_all(_paneReason, TRUE);
  GtkWidget* openStart = gtk_button_new_with_label("Mở tệp .kxl…");
  GtkWidget* createStart = gtk_button_new_with_label("Tạo tệp .kxl…");
  gtk::addClass(openStart, "suggested-action");
  setTooltip(openStart, "Ctrl+O");
  setTooltip(createStart, "Ctrl+N");
  setAccessibleName(openStart, "Mở tệp .kxl…");
  setAccessibleName(createStart, "Tạo tệp .kxl…");
  _signals.add(
      openStart, "clicked", [this] { _chooseOpenFile(); }, true);
  _signals.add(
      createStart, "clicked", [this] { _chooseNewFile(); }, true);
  _startButtons = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(_startButtons, GTK_ALIGN_CENTER);
  packStart(_startButtons, openStart, false);
  packStart(_startButtons, createStart, false);
  gtk_widget_set_no_show_all(_startButtons, TRUE);
  _fromProjectStart = gtk_button_new_with_label("Thêm từ dự án…");
  gtk::addClass(_fromProjectStart, "suggested-action");
  gtk_widget_set_halign(_fromProjectStart, GTK_ALIGN_CENTER);
  setTooltip(_fromProjectStart, "Ctrl+Shift+N");
  setAccessibleName(_fromProjectStart, "Thêm từ dự án…");
  gtk_widget_set_no_show_all(_fromProjectStart, TRUE);
  _signals.add(
      _fromProjectStart, "clicked", [this] { _addFromProject(); }, true);
  gtk_widget_show(openStart);
  gtk_widget_show(createStart);
  _paneTextBox = gtk::box(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(_paneTextBox, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(_paneTextBox, 24);
  gtk_widget_set_margin_end(_paneTextBox, 24);
  packStart(_paneTextBox, _paneText, false);
  packStart(_paneTextBox, _paneReason, false);
  packStart(_paneTextBox, _startButtons, false);
  packStart(_paneTextBox, _fromProjectStart, false);
  gtk_stack_add_named(GTK_STACK(_commandPane), _spinner, "loading");
  gtk_stack_add_named(GTK_STACK(_commandPane), _paneTextBox, "text");
  packStart(_body, gtk::fitWidth(_commandPane), true);
  packStart(_root, _body, true);
}

// The side list is built when the history first has an entry: an empty side looks the same
// without it, and the first frame need not wait for a scrolled list.

void KickletView::render(KickletViewInputs inputs) {
  const bool historyChanged = _firstRender || inputs.history != _inputs.history;
  const bool commandsChanged = _firstRender || inputs.commands != _inputs.commands;
  _inputs = std::move(inputs);
  _firstRender = false;
  renderToolbar();
  renderHistory(historyChanged);
  renderCommands(commandsChanged);
  if (_inputs.changedOnDisk) {
    if (auto link = _commandDialog.lock(); link && link->changedOnDisk) link->changedOnDisk();
  }
}

bool KickletView::editing() const {
  const auto link = _commandDialog.lock();
  return link && link->changedOnDisk;
}

void KickletView::renderToolbar() {
  const std::string shownTitle = _inputs.title.value_or("Kicklet");
  gtk_label_set_text(GTK_LABEL(_title), shownTitle.c_str());
  setTooltip(_title, shownTitle);
  if (_attachedWindow != nullptr) {
    // The host's header bar keeps its title, the project goes below it. A window title would
    // become the header bar's title, so only a window without one is given the project's.
    if (GtkWidget* bar = gtk_window_get_titlebar(_attachedWindow); bar && GTK_IS_HEADER_BAR(bar)) {
      gtk_header_bar_set_title(GTK_HEADER_BAR(bar), "Kicklet");
      gtk_header_bar_set_subtitle(GTK_HEADER_BAR(bar),
                                  _inputs.title ? _inputs.title->c_str() : nullptr);
    } else {
      gtk_window_set_title(_attachedWindow, windowTitleFor(_inputs).c_str());
    }
  }
  const ToolbarState state = toolbarStateFor(_inputs);
  gtk_widget_set_visible(_checkAllButton, state.gitShown);
  gtk_widget_set_sensitive(_checkAllButton, state.checkAllEnabled);
  gtk_widget_set_sensitive(_openFolderButton, state.openFolderEnabled);
  gtk_widget_set_visible(_gitPullButton, state.gitShown);
  gtk_widget_set_sensitive(_gitPullButton, state.gitPullPushEnabled);
  gtk_widget_set_visible(_gitPushButton, state.gitShown);
  gtk_widget_set_sensitive(_gitPushButton, state.gitPullPushEnabled);
  gtk_widget_set_sensitive(_addButton, state.addEnabled);
  gtk_widget_set_sensitive(_recentRunsItem, _inputs.configPath.has_value());
  gtk_widget_set_sensitive(_fromProjectItem, state.addEnabled);

  gtk_widget_set_visible(_updateStrip, _inputs.updateOffer.has_value());
  // Setting a button's label makes a new label widget: only for an offer, and only when its
  // text changes.
  const std::string offerText = updateStripText(_inputs);
  const char* shownOffer = gtk_button_get_label(GTK_BUTTON(_updateButton));
  if (_inputs.updateOffer && (shownOffer == nullptr || offerText != shownOffer)) {
    gtk_button_set_label(GTK_BUTTON(_updateButton), offerText.c_str());
    // The offer's label is the server's text: a long one is cut, not let widen the window.
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(_updateButton)); text && GTK_IS_LABEL(text)) {
      gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
      setTooltip(_updateButton, offerText);
    }
  }
  gtk_widget_set_sensitive(_updateButton, !_inputs.updateInProgress);
}

CommandRef KickletView::commandAt(std::size_t index) const {
  return commandRef(_inputs.configPath.value_or(""), _inputs.commands, index);
}

bool KickletView::switchBlocked() {
  bool open = _contextMenu && gtk_widget_get_visible(_contextMenu);
  GtkWindow* main = window();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && main != nullptr && !open; l = l->next) {
    auto* shown = GTK_WINDOW(l->data);
    if (shown == main || !gtk_window_get_modal(shown) || !gtk_widget_get_visible(GTK_WIDGET(shown)))
      continue;
    int depth = 0;
    for (GtkWindow* up = gtk_window_get_transient_for(shown); up != nullptr && depth < 16 && !open;
         up = gtk_window_get_transient_for(up), ++depth) {
      open = up == main;
    }
  }
  g_list_free(toplevels);
  if (open) _host.showMessage(kCloseDialogFirstText);
  return open;
}

void KickletView::showSettings() {
  PageHost& host = _host;
  _host.pushPage(std::make_unique<SettingsPage>(host, [&host](AppSetting setting, bool enabled) {
    host.actions().changeSetting(setting, enabled);
  }));
}

void KickletView::showInformation() {
  PageHost& host = _host;
  _host.pushPage(std::make_unique<InformationPage>(
      host, [&host](UpdateOffer offer) { return host.actions().installUpdate(std::move(offer)); }));
}

void KickletView::_showRecentRuns() {
  if (!_inputs.configPath) return;
  PageHost& host = _host;
  _host.pushPage(std::make_unique<RecentRunsPage>(
      host, [&host] { return host.readRecentRuns(); },
      [&host](std::int64_t id) { return host.readRun(id); }));
}

}  // namespace kicklet

#include "screens/kicklet_view.h"
#include "screens/kicklet_view_parts.h"

namespace kicklet {

using namespace view_parts;

namespace {

// A filled check-mark circle for a clean project, from the desktop's icon theme.
constexpr const char* kGitCleanIcon = "emblem-default-symbolic";

GtkWidget* makeBadge(const std::string& text, const std::string& tooltip, const char* styleClass) {
  GtkWidget* badge = gtk::label(text, "badge");
  setTooltip(badge, tooltip);
  setAccessibleName(badge, tooltip);
  gtk::addClass(badge, styleClass);
  gtk_widget_set_valign(badge, GTK_ALIGN_CENTER);
  return badge;
}

void drawWarning(cairo_t* cr) {
  cairo_move_to(cr, 8, 1.5);
  cairo_line_to(cr, 15, 14.25);
  cairo_line_to(cr, 1, 14.25);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, 8, 6);
  cairo_line_to(cr, 8, 9.5);
  cairo_stroke(cr);
  cairo_arc(cr, 8, 12, 0.9, 0, 2 * G_PI);
  cairo_fill(cr);
}

}  // namespace

void KickletView::buildHistoryList() {
  if (_historyList != nullptr) return;
  _historyList = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(_historyList), GTK_SELECTION_SINGLE);
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(_historyList), TRUE);
  setAccessibleName(_historyList, "History");
  _signals.add(
      _historyList, "row-activated",
      [this](GtkListBoxRow* row) {
        const auto index = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
        // A click never changes the highlight itself: it follows the open path.
        renderHistory(false);
        if (_inputs.loading || index >= _inputs.history.size()) return;
        if (switchBlocked()) return;
        _host.actions().openLaunchFile(_inputs.history[index].path, false);
      },
      true);
  _signals.add(
      _historyList, "button-release-event",
      [this](GdkEventButton* event) -> gboolean {
        if (!isRightButtonRelease(event)) return FALSE;
        GtkListBoxRow* row =
            gtk_list_box_get_row_at_y(GTK_LIST_BOX(_historyList), static_cast<int>(event->y));
        if (row == nullptr) return FALSE;
        const auto index = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
        if (index < _inputs.history.size()) {
          _showHistoryMenu(reinterpret_cast<GdkEvent*>(event), _inputs.history[index]);
        }
        return TRUE;
      },
      true);
  // Tab enters the side list at its first row (Shift+Tab at its last), not at the highlighted
  // one, so that Tab alone reaches every row.
  _signals.add(_historyList, "focus", [this](GtkDirectionType direction) -> gboolean {
    if (gtk_container_get_focus_child(GTK_CONTAINER(_historyList)) != nullptr) return FALSE;
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    const std::vector<GtkWidget*> rows = gtk::children(_historyList);
    if (rows.empty()) return FALSE;
    GtkWidget* row = direction == GTK_DIR_TAB_FORWARD ? rows.front() : rows.back();
    return gtk_widget_child_focus(row, direction);
  });
  // The side list keeps its width whatever a row holds: a row wider than it is cut at the
  // right instead of widening it.
  _historyScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(_historyScroller), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(_historyScroller), _historyList);
  packStart(_side, _historyScroller, true);
  gtk_widget_show_all(_historyScroller);
  _historyRows = std::make_unique<LazyRows>(
      _historyScroller, _historyList, [this](std::size_t i) { return buildHistoryRow(i); },
      [this](std::size_t i, GtkWidget* row) {
        // Rows built later, on scrolling, take the highlight of the open file too.
        if (_inputs.configPath && _inputs.history[i].path == *_inputs.configPath) {
          gtk_list_box_select_row(GTK_LIST_BOX(_historyList), GTK_LIST_BOX_ROW(row));
        }
      });
}

// The filter and the command list are built when a launch file first shows commands: the first
// frame shows the pane loading, and the search entry is the dearest widget to make.
void KickletView::buildCommandList() {
  if (_listBox != nullptr) return;
  _filter = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(_filter), "Lọc theo tên hoặc lệnh (Ctrl+F)");
  setAccessibleName(_filter, "Lọc lệnh");
  gtk::setMargins(_filter, 8, 8, 6, 6);
  // Plain "changed", not the search entry's delayed signal: the list follows every key.
  _signals.add(
      _filter, "changed", [this] { applyFilter(); }, true);
  _signals.add(
      _filter, "stop-search", [this] { gtk_entry_set_text(GTK_ENTRY(_filter), ""); }, true);
  _commandList = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(_commandList), GTK_SELECTION_NONE);
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(_commandList), TRUE);
  setAccessibleName(_commandList, "Commands");
  _signals.add(
      _commandList, "row-activated",
      [this](GtkListBoxRow* row) {
        const auto at = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
        if (at >= _shownCommands.size()) return;
        _runLaunchCommand(commandAt(_shownCommands[at]));
      },
      true);
  _signals.add(
      _commandList, "button-release-event",
      [this](GdkEventButton* event) -> gboolean {
        if (!isRightButtonRelease(event)) return FALSE;
        GtkListBoxRow* row =
            gtk_list_box_get_row_at_y(GTK_LIST_BOX(_commandList), static_cast<int>(event->y));
        if (row == nullptr) return FALSE;
        const auto at = static_cast<std::size_t>(gtk_list_box_row_get_index(row));
        if (at < _shownCommands.size()) {
          _showCommandMenu(reinterpret_cast<GdkEvent*>(event), commandAt(_shownCommands[at]));
        }
        return TRUE;
      },
      true);
  _commandScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(_commandScroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(_commandScroller), _commandList);
  _listBox = gtk::box(GTK_ORIENTATION_VERTICAL);
  packStart(_listBox, _filter, false);
  packStart(_listBox, _commandScroller, true);
  gtk_stack_add_named(GTK_STACK(_commandPane), _listBox, "list");
  gtk_widget_show_all(_listBox);
  _commandRows = std::make_unique<LazyRows>(_commandScroller, _commandList,
                                            [this](std::size_t i) { return buildCommandRow(i); });
}

void KickletView::renderHistory(bool historyChanged) {
  gtk_label_set_text(GTK_LABEL(_warning), _inputs.warningText.value_or("").c_str());
  gtk_widget_set_visible(_warning, _inputs.warningText.has_value());
  if (_historyList == nullptr) {
    if (_inputs.history.empty()) return;
    buildHistoryList();
    historyChanged = true;
  }
  if (historyChanged) {
    _indicatorHolders.clear();
    _shownIndicators.clear();
    _historyRows->reset(_inputs.history.size());
  }
  const bool git = _inputs.enabledSettings.count(AppSetting::gitSupport) > 0;
  GtkListBox* list = GTK_LIST_BOX(_historyList);
  GtkListBoxRow* selected = nullptr;
  for (std::size_t i = 0; i < _indicatorHolders.size(); ++i) {
    const HistoryEntry& entry = _inputs.history[i];
    if (_inputs.configPath && entry.path == *_inputs.configPath) {
      selected = gtk_list_box_get_row_at_index(list, static_cast<int>(i));
    }
    const GitIndicator indicator = git ? gitIndicatorFor(entry.path, _inputs) : GitIndicator{};
    if (indicator != _shownIndicators[i]) {
      renderIndicator(_indicatorHolders[i], indicator);
      setTooltip(GTK_WIDGET(gtk_list_box_get_row_at_index(list, static_cast<int>(i))),
                 historyRowTooltip(entry.path, indicator));
      _shownIndicators[i] = indicator;
    }
  }
  if (selected != nullptr) {
    gtk_list_box_select_row(list, selected);
  } else {
    gtk_list_box_unselect_all(list);
  }
}

GtkWidget* KickletView::buildHistoryRow(std::size_t index) {
  const HistoryEntry& entry = _inputs.history[index];
  GtkWidget* row = gtk_list_box_row_new();
  setTooltip(row, entry.path);
  setAccessibleName(row, entry.name);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::setMargins(box, 8, 8, 6, 6);
  GtkWidget* icon = gtk_image_new();
  gtk_widget_set_size_request(icon, 32, 32);
  // A missing or broken icon leaves the place empty.
  if (entry.iconPath) {
    if (const auto picture = loadPicture(*entry.iconPath, 32, 32, false)) {
      gtk_image_set_from_pixbuf(GTK_IMAGE(icon), picture);
    }
  }
  packStart(box, icon, false);
  GtkWidget* name = gtk::label(entry.name);
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  packStart(box, name, true);
  GtkWidget* holder = gtk::box(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_valign(holder, GTK_ALIGN_CENTER);
  packEnd(box, holder);
  gtk_container_add(GTK_CONTAINER(row), box);
  _indicatorHolders.push_back(holder);
  _shownIndicators.push_back({});
  const bool git = _inputs.enabledSettings.count(AppSetting::gitSupport) > 0;
  if (git) {
    _shownIndicators.back() = gitIndicatorFor(entry.path, _inputs);
    renderIndicator(holder, _shownIndicators.back());
    setTooltip(row, historyRowTooltip(entry.path, _shownIndicators.back()));
  }
  return row;
}

void KickletView::renderIndicator(GtkWidget* holder, const GitIndicator& indicator) {
  for (GtkWidget* child : gtk::children(holder)) gtk_widget_destroy(child);
  using Kind = GitIndicator::Kind;
  switch (indicator.kind) {
    case Kind::none:
      break;
    case Kind::checking: {
      GtkWidget* spinner = gtk_spinner_new();
      gtk_widget_set_size_request(spinner, 18, 18);
      gtk::addClass(spinner, "git-checking");
      setTooltip(spinner, indicator.tooltip);
      setAccessibleName(spinner, indicator.tooltip);
      gtk_spinner_start(GTK_SPINNER(spinner));
      packStart(holder, spinner, false);
      break;
    }
    case Kind::error: {
      GtkWidget* mark = drawnIcon(drawWarning);
      gtk::addClass(mark, "git-error");
      setTooltip(mark, indicator.tooltip);
      setAccessibleName(mark, indicator.tooltip);
      packStart(holder, mark, false);
      break;
    }
    case Kind::clean: {
      GtkWidget* image = gtk_image_new_from_icon_name(kGitCleanIcon, GTK_ICON_SIZE_MENU);
      gtk::addClass(image, "git-clean");
      setTooltip(image, indicator.tooltip);
      setAccessibleName(image, indicator.tooltip);
      packStart(holder, image, false);
      break;
    }
    case Kind::badges:
      if (indicator.changes) {
        packStart(
            holder,
            makeBadge(badgeText(*indicator.changes), indicator.changesTooltip, "badge-changes"),
            false);
      }
      if (indicator.incomingFiles) {
        packStart(holder,
                  makeBadge(badgeText(*indicator.incomingFiles), indicator.incomingTooltip,
                            "badge-incoming"),
                  false);
      }
      if (indicator.outgoingCommits) {
        packStart(holder,
                  makeBadge(badgeText(*indicator.outgoingCommits, true), indicator.outgoingTooltip,
                            "badge-outgoing"),
                  false);
      }
      break;
  }
  gtk_widget_show_all(holder);
}

void KickletView::renderCommands(bool commandsChanged) {
  const CommandPane pane = commandPaneFor(_inputs);
  switch (pane) {
    case CommandPane::loading:
      gtk_spinner_start(GTK_SPINNER(_spinner));
      gtk_stack_set_visible_child(GTK_STACK(_commandPane), _spinner);
      break;
    case CommandPane::error:
    case CommandPane::noFile:
    case CommandPane::noCommands: {
      gtk_spinner_stop(GTK_SPINNER(_spinner));
      const std::string text = pane == CommandPane::error    ? *_inputs.errorText
                               : pane == CommandPane::noFile ? "No recently opened .kxl files."
                                                             : "No commands.";
      gtk_label_set_text(GTK_LABEL(_paneText), text.c_str());
      std::optional<std::string> reason;
      if (pane == CommandPane::error) reason = _inputs.errorReason;
      if (pane == CommandPane::noFile)
        reason = "Mở một tệp .kxl có sẵn hoặc tạo tệp mới để bắt đầu.";
      gtk_label_set_text(GTK_LABEL(_paneReason), reason.value_or("").c_str());
      gtk_widget_set_visible(_paneReason, reason.has_value());
      // A way on wherever no launch file is shown.
      gtk_widget_set_visible(_startButtons, pane != CommandPane::noCommands);
      // An open file without commands: the project's own tasks are the quickest way on.
      gtk_widget_set_visible(_fromProjectStart, pane == CommandPane::noCommands);
      gtk_stack_set_visible_child(GTK_STACK(_commandPane), _paneTextBox);
      break;
    }
    case CommandPane::list:
      gtk_spinner_stop(GTK_SPINNER(_spinner));
      if (_listBox == nullptr) {
        buildCommandList();
        commandsChanged = true;
      }
      gtk_stack_set_visible_child(GTK_STACK(_commandPane), _listBox);
      break;
  }
  // Until the list is first shown there is nothing in it to keep in step.
  if (commandsChanged && _listBox != nullptr) {
    applyFilter();
    if (_focusAfterMove >= 0) {
      const auto wanted = static_cast<std::size_t>(std::exchange(_focusAfterMove, -1));
      for (std::size_t at = 0; at < _shownCommands.size(); ++at) {
        if (_shownCommands[at] != wanted) continue;
        if (GtkListBoxRow* row =
                gtk_list_box_get_row_at_index(GTK_LIST_BOX(_commandList), static_cast<int>(at)))
          gtk_widget_grab_focus(GTK_WIDGET(row));
      }
    }
  }
}

void KickletView::applyFilter() {
  _shownCommands = filterCommands(_inputs.commands, gtk_entry_get_text(GTK_ENTRY(_filter)));
  // The rows built so far are built again, so a reload keeps the scroll position.
  GtkAdjustment* adjustment =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(_commandScroller));
  const double position = gtk_adjustment_get_value(adjustment);
  const std::size_t built = _commandRows->built();
  _commandRowSignals.clear();
  _commandRows->reset(_shownCommands.size(), built);
  gtk_adjustment_set_value(adjustment, position);
}

GtkWidget* KickletView::buildCommandRow(std::size_t at) {
  const std::size_t index = _shownCommands[at];
  const LaunchEntry& entry = _inputs.commands[index];
  GtkWidget* row = gtk_list_box_row_new();
  setAccessibleName(row, entry.name);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk::setMargins(box, 12, 8, 8, 8);
  if (const auto asset = commandIconAsset(entry.command)) {
    GtkWidget* image = gtk_image_new();
    // Asset names are bundle-relative ("assets/gradle.png"); _assetsDir is assets/ itself.
    const std::string file = asset->substr(asset->find('/') + 1);
    if (const auto picture = loadPicture(_assetsDir + "/" + file, 48, 48, true)) {
      gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture);
    }
    gtk_widget_set_size_request(image, 48, 48);
    packStart(box, image, false);
  }
  GtkWidget* texts = gtk::box(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
  // Both shown in full: a long name or command line wraps, and shell text gains no hyphen.
  GtkWidget* title = gtk::label(entry.name, "command-title");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk::wrapAnywhere(title);
  GtkWidget* subtitle = gtk::label(entry.command, "command-line");
  gtk_label_set_xalign(GTK_LABEL(subtitle), 0);
  gtk::wrapAnywhere(subtitle);
  packStart(texts, title, false);
  packStart(texts, subtitle, false);
  packStart(box, texts, true);
  if (entry.options.description) setTooltip(row, *entry.options.description);
  if (!entry.options.problems.empty()) {
    // The file still opens; the row says what is wrong, and a run refuses with the same words.
    std::string reasons;
    for (const std::string& problem : entry.options.problems)
      reasons += (reasons.empty() ? "" : "\n") + problem;
    GtkWidget* mark = drawnIcon(drawWarning);
    gtk::addClass(mark, "git-error");
    gtk_widget_set_valign(mark, GTK_ALIGN_CENTER);
    setTooltip(mark, reasons);
    setAccessibleName(mark, reasons);
    packStart(box, mark, false);
  }
  GtkWidget* remove = makeIconButton("user-trash-symbolic", "Delete command");
  gtk_widget_set_valign(remove, GTK_ALIGN_CENTER);
  // The entry this row shows, should the row outlive a change of the list.
  _commandRowSignals.add(
      remove, "clicked", [this, ref = commandAt(index)] { _confirmDelete(ref); }, true);
  packEnd(box, remove);
  gtk_container_add(GTK_CONTAINER(row), box);
  return row;
}

}  // namespace kicklet

#include "screens/kicklet_view.h"

#include "screens/dialogs.h"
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

  void reset(std::size_t count) {
    for (Gtk::Widget* child : list_.get_children()) {
      list_.remove(*child);
      delete child;
    }
    built_ = 0;
    count_ = count;
    grow();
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
  show_all();
}

KickletView::~KickletView() = default;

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
  commandList_.set_selection_mode(Gtk::SELECTION_NONE);
  commandList_.set_activate_on_single_click(true);
  setAccessibleName(commandList_, "Commands");
  commandList_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const auto index = static_cast<std::size_t>(row->get_index());
    if (index >= inputs_.commands.size()) return;
    _runLaunchCommand(inputs_.commands[index].name, inputs_.commands[index].command);
  });
  commandList_.signal_button_release_event().connect([this](GdkEventButton* event) {
    if (!isRightButtonRelease(event)) return false;
    Gtk::ListBoxRow* row = commandList_.get_row_at_y(static_cast<int>(event->y));
    if (row == nullptr) return false;
    _showCommandMenu(reinterpret_cast<GdkEvent*>(event), static_cast<std::size_t>(row->get_index()));
    return true;
  });
  commandScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  commandScroller_.add(commandList_);
  commandPane_.add(spinner_, "loading");
  commandPane_.add(paneText_, "text");
  commandPane_.add(commandScroller_, "list");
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
}

void KickletView::renderToolbar() {
  title_.set_text(inputs_.title.value_or("Kicklet"));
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
    case CommandPane::noCommands:
      spinner_.stop();
      paneText_.set_text(pane == CommandPane::error     ? *inputs_.errorText
                         : pane == CommandPane::noFile ? "No recently opened .kxl files."
                                                       : "No commands.");
      commandPane_.set_visible_child(paneText_);
      break;
    case CommandPane::list:
      spinner_.stop();
      commandPane_.set_visible_child(commandScroller_);
      break;
  }
  if (commandsChanged) commandRows_->reset(inputs_.commands.size());
}

Gtk::ListBoxRow* KickletView::buildCommandRow(std::size_t index) {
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
  showCommandDialog(*parent, index.has_value(), name, command,
                    [this, index, origin](std::string newName, std::string newCommand) {
                      if (!origin->get_mapped()) return;
                      if (index) {
                        if (inputs_.onEditCommand) inputs_.onEditCommand(*index, newName, newCommand);
                      } else if (inputs_.onAddCommand) {
                        inputs_.onAddCommand(newName, newCommand);
                      }
                    });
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

#include "screens/dialogs.h"

#include "support/utf8.h"

namespace kicklet {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  button->set_tooltip_text(tooltip);
  button->set_relief(Gtk::RELIEF_NONE);
  setAccessibleName(*button, tooltip);
  return button;
}

namespace {

Gtk::Dialog* newDialog(Gtk::Window& parent, const std::string& title) {
  auto* dialog = new Gtk::Dialog(title, parent, true);
  dialog->set_transient_for(parent);
  dialog->property_destroy_with_parent() = true;
  dialog->set_resizable(false);
  return dialog;
}

void addButtons(Gtk::Dialog& dialog, const std::string& cancel, const std::string& confirm) {
  dialog.add_button(cancel, Gtk::RESPONSE_CANCEL);
  Gtk::Widget* ok = dialog.add_button(confirm, Gtk::RESPONSE_OK);
  ok->get_style_context()->add_class("suggested-action");
  dialog.set_default_response(Gtk::RESPONSE_OK);
}

}  // namespace

void disposeLater(Gtk::Dialog* dialog) {
  dialog->hide();
  Glib::signal_idle().connect_once([dialog] { delete dialog; });
}

namespace {

Gtk::Label* addLine(Gtk::Box& box, const std::string& text, const char* styleClass = nullptr) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_line_wrap(true);
  label->set_max_width_chars(60);
  label->set_xalign(0);
  if (styleClass != nullptr) label->get_style_context()->add_class(styleClass);
  box.pack_start(*label, false, false);
  return label;
}

Gtk::Box* dialogBody(Gtk::Dialog& dialog) {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->set_margin_start(16);
  body->set_margin_end(16);
  body->set_margin_top(12);
  body->set_margin_bottom(12);
  dialog.get_content_area()->pack_start(*body, true, true);
  return body;
}

// "Hủy" then the confirming button; the safe one takes the focus.
std::pair<Gtk::Widget*, Gtk::Widget*> addSafeButtons(Gtk::Dialog& dialog,
                                                     const std::string& confirm) {
  Gtk::Widget* cancel = dialog.add_button("Hủy", Gtk::RESPONSE_CANCEL);
  Gtk::Widget* ok = dialog.add_button(confirm, Gtk::RESPONSE_OK);
  ok->get_style_context()->add_class("suggested-action");
  return {cancel, ok};
}

// One listed path: its state, the path (a rename shows where it came from) and its marks.
Gtk::ListBoxRow* pushRow(const PushEntry& entry) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  row->set_activatable(false);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  box->set_margin_start(6);
  box->set_margin_end(6);
  box->set_margin_top(3);
  box->set_margin_bottom(3);
  auto* state = Gtk::make_managed<Gtk::Label>(pushStateText(entry.state));
  state->set_xalign(0);
  state->set_width_chars(8);
  state->get_style_context()->add_class("push-state");
  box->pack_start(*state, false, false);
  const std::string shown =
      entry.renamedFrom ? *entry.renamedFrom + " → " + entry.path : entry.path;
  auto* path = Gtk::make_managed<Gtk::Label>(shown);
  path->set_xalign(0);
  path->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  path->set_max_width_chars(44);
  path->set_tooltip_text(shown);
  path->get_style_context()->add_class("push-path");
  box->pack_start(*path, true, true);
  std::string marks;
  auto mark = [&](const char* text, const char* styleClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->get_style_context()->add_class(styleClass);
    box->pack_start(*label, false, false);
    marks += marks.empty() ? text : std::string(", ") + text;
  };
  if (entry.untracked) mark("chưa theo dõi", "push-mark");
  if (entry.secret) mark("có thể chứa bí mật", "push-warning");
  if (entry.large) mark("trên 10 MB", "push-warning");
  row->add(*box);
  setAccessibleName(*row, std::string(pushStateText(entry.state)) + " " + shown +
                              (marks.empty() ? "" : " (" + marks + ")"));
  return row;
}

// Enough rows to judge a push by; the count says how many more there are.
constexpr std::size_t kListedPushEntries = 500;

}  // namespace

const char* pushStateText(PushEntry::State state) {
  switch (state) {
    case PushEntry::State::modified:
      return "đã sửa";
    case PushEntry::State::added:
      return "mới";
    case PushEntry::State::deleted:
      return "đã xóa";
    case PushEntry::State::renamed:
      return "đổi tên";
  }
  return "";
}

Completion<std::optional<std::string>> askPush(Gtk::Window& parent, const PushPreview& preview) {
  Completion<std::optional<std::string>> answer;
  Gtk::Dialog* dialog = newDialog(parent, "Git Push");
  Gtk::Box* body = dialogBody(*dialog);
  addLine(*body, "Push lên origin?", "dialog-question");
  const bool nothingToCommit = preview.entries.empty();
  Gtk::TextView* message = nullptr;
  if (nothingToCommit) {
    addLine(*body, "Không có thay đổi nào để commit. Push sẽ chỉ gửi các commit hiện có.");
  } else {
    const auto count = preview.entries.size();
    addLine(*body, "Sẽ commit " + std::to_string(count) + " mục:");
    bool risky = false;
    for (const PushEntry& entry : preview.entries) risky = risky || entry.secret || entry.large;
    if (risky) {
      addLine(*body, "Có tệp có thể chứa bí mật hoặc rất lớn. Hãy kiểm tra trước khi Push.",
              "push-warning");
    }
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_selection_mode(Gtk::SELECTION_NONE);
    setAccessibleName(*list, "Các mục sẽ commit");
    for (std::size_t i = 0; i < count && i < kListedPushEntries; ++i) {
      list->append(*pushRow(preview.entries[i]));
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_shadow_type(Gtk::SHADOW_IN);
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(260);
    scroller->add(*list);
    body->pack_start(*scroller, true, true);
    if (count > kListedPushEntries) {
      addLine(*body, "… và " + std::to_string(count - kListedPushEntries) + " mục khác.");
    }
  }
  if (preview.branch.ahead > 0) {
    addLine(*body, std::to_string(preview.branch.ahead) + " commit chưa push.");
  }
  if (!nothingToCommit) {
    addLine(*body, "Thông điệp commit");
    message = Gtk::make_managed<Gtk::TextView>();
    message->get_buffer()->set_text(".");
    message->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    message->set_accepts_tab(false);
    setAccessibleName(*message, "Thông điệp commit");
    auto* messageScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    messageScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    messageScroller->set_shadow_type(Gtk::SHADOW_IN);
    messageScroller->set_min_content_height(2 * 20 + 8);
    messageScroller->set_max_content_height(5 * 20 + 8);
    messageScroller->set_propagate_natural_height(true);
    messageScroller->add(*message);
    body->pack_start(*messageScroller, false, false);
  }
  const auto [cancel, push] = addSafeButtons(*dialog, "Push");
  if (message != nullptr) {
    // git refuses an empty message, and the push would then send nothing new.
    auto follow = [message, push = push] {
      push->set_sensitive(!isBlank(std::string(message->get_buffer()->get_text())));
    };
    message->get_buffer()->signal_changed().connect(follow);
  }
  dialog->signal_response().connect([dialog, answer, message](int response) {
    std::optional<std::string> typed;
    if (response == Gtk::RESPONSE_OK) {
      typed = message != nullptr ? std::string(message->get_buffer()->get_text()) : std::string();
    }
    disposeLater(dialog);
    answer.resolve(std::move(typed));
  });
  dialog->show_all();
  cancel->grab_focus();
  return answer;
}

Completion<bool> askDivergedPull(Gtk::Window& parent) {
  Completion<bool> answer;
  Gtk::Dialog* dialog = newDialog(parent, "Git Pull");
  Gtk::Box* body = dialogBody(*dialog);
  addLine(*body, "Nhánh đã tách: Pull sẽ tạo một commit merge.", "dialog-question");
  Gtk::Widget* cancel = addSafeButtons(*dialog, "Pull").first;
  dialog->signal_response().connect([dialog, answer](int response) {
    disposeLater(dialog);
    answer.resolve(response == Gtk::RESPONSE_OK);
  });
  dialog->show_all();
  cancel->grab_focus();
  return answer;
}

void askConfirmation(Gtk::Window& parent, const Confirmation& c, std::function<void()> onYes) {
  Gtk::Dialog* dialog = newDialog(parent, c.title);
  auto* label = Gtk::make_managed<Gtk::Label>(c.content);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_max_width_chars(60);
  label->set_selectable(c.selectableContent);
  label->set_margin_start(16);
  label->set_margin_end(16);
  label->set_margin_top(8);
  label->set_margin_bottom(8);
  if (c.scrollable) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(300);
    scroller->add(*label);
    dialog->get_content_area()->pack_start(*scroller, true, true);
  } else {
    dialog->get_content_area()->pack_start(*label, true, true);
  }
  addButtons(*dialog, c.cancelLabel, c.confirmLabel);
  dialog->signal_response().connect([dialog, onYes = std::move(onYes)](int response) {
    disposeLater(dialog);
    if (response == Gtk::RESPONSE_OK && onYes) onYes();
  });
  dialog->show_all();
}

std::optional<std::string> checkCommandName(const std::string& name) {
  if (isBlank(name)) return "Enter a name.";
  return std::nullopt;
}

std::optional<std::string> checkCommandLine(const std::string& command) {
  if (isBlank(command)) return "Enter a command.";
  return std::nullopt;
}

std::shared_ptr<CommandDialogLink> showCommandDialog(
    Gtk::Window& parent, bool editing, const std::string& name, const std::string& command,
    std::function<void(std::string, std::string)> onSave, CommandSaver saver) {
  Gtk::Dialog* dialog = newDialog(parent, editing ? "Edit command" : "Add command");
  dialog->set_resizable(true);

  auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  form->set_margin_start(16);
  form->set_margin_end(16);
  form->set_margin_top(12);
  form->set_margin_bottom(12);

  auto* nameLabel = Gtk::make_managed<Gtk::Label>("Name");
  nameLabel->set_xalign(0);
  auto* nameEntry = Gtk::make_managed<Gtk::Entry>();
  nameEntry->set_text(name);
  nameEntry->set_width_chars(48);
  nameEntry->set_activates_default(true);
  setAccessibleName(*nameEntry, "Name");
  auto* nameError = Gtk::make_managed<Gtk::Label>();
  nameError->set_xalign(0);
  nameError->get_style_context()->add_class("field-error");
  nameError->set_no_show_all(true);

  auto* commandLabel = Gtk::make_managed<Gtk::Label>("Command");
  commandLabel->set_xalign(0);
  auto* commandView = Gtk::make_managed<Gtk::TextView>();
  commandView->get_buffer()->set_text(command);
  commandView->set_monospace(true);
  commandView->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  commandView->set_accepts_tab(false);
  setAccessibleName(*commandView, "Command");
  auto* commandScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  commandScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  commandScroller->set_shadow_type(Gtk::SHADOW_IN);
  // Between two and five lines of text; longer text scrolls inside.
  const int lineHeight = 20;
  commandScroller->set_min_content_height(2 * lineHeight + 8);
  commandScroller->set_max_content_height(5 * lineHeight + 8);
  commandScroller->set_propagate_natural_height(true);
  commandScroller->add(*commandView);
  auto* commandError = Gtk::make_managed<Gtk::Label>();
  commandError->set_xalign(0);
  commandError->get_style_context()->add_class("field-error");
  commandError->set_no_show_all(true);

  form->pack_start(*nameLabel, false, false);
  form->pack_start(*nameEntry, false, false);
  form->pack_start(*nameError, false, false);
  form->pack_start(*commandLabel, false, false);
  form->pack_start(*commandScroller, true, true);
  form->pack_start(*commandError, false, false);
  // What a failed save said, and the way on after the file changed on disk.
  auto* problem = Gtk::make_managed<Gtk::Label>();
  problem->set_xalign(0);
  problem->set_line_wrap(true);
  problem->set_max_width_chars(60);
  problem->get_style_context()->add_class("save-problem");
  problem->set_no_show_all(true);
  setAccessibleName(*problem, "Lỗi khi lưu");
  problem->set_margin_start(16);
  problem->set_margin_end(16);
  auto* formScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  formScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  formScroller->set_propagate_natural_height(true);
  formScroller->add(*form);
  dialog->get_content_area()->pack_start(*formScroller, true, true);
  // Outside the scrolled form, so the dialog grows to show it.
  dialog->get_content_area()->pack_start(*problem, false, false);

  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL);
  constexpr int kReloadResponse = 1;
  Gtk::Widget* reload = dialog->add_button("Nạp lại và lưu", kReloadResponse);
  reload->set_no_show_all(true);
  reload->set_tooltip_text("Đọc lại tệp từ đĩa rồi áp dụng nội dung đã gõ");
  Gtk::Widget* save = dialog->add_button("Save", Gtk::RESPONSE_OK);
  save->get_style_context()->add_class("suggested-action");
  dialog->set_default_response(Gtk::RESPONSE_OK);

  auto link = std::make_shared<CommandDialogLink>();
  auto alive = std::make_shared<bool>(true);
  const auto offerReload = [problem, reload](const std::string& text) {
    problem->set_text(text);
    problem->show();
    reload->show();
  };
  link->changedOnDisk = [alive, offerReload] {
    if (*alive) offerReload("Tệp .kxl vừa thay đổi trên đĩa. Nội dung đã gõ vẫn được giữ.");
  };
  dialog->signal_unrealize().connect([alive, link] {
    *alive = false;
    link->changedOnDisk = nullptr;
  });

  dialog->signal_response().connect([=, onSave = std::move(onSave)](int response) {
    if (response != Gtk::RESPONSE_OK && response != kReloadResponse) {
      *alive = false;
      link->changedOnDisk = nullptr;
      disposeLater(dialog);
      return;
    }
    const std::string nameText = nameEntry->get_text();
    const std::string commandText = commandView->get_buffer()->get_text();
    const auto nameProblem = checkCommandName(nameText);
    const auto commandProblem = checkCommandLine(commandText);
    nameError->set_text(nameProblem.value_or(""));
    nameError->set_visible(nameProblem.has_value());
    commandError->set_text(commandProblem.value_or(""));
    commandError->set_visible(commandProblem.has_value());
    if (nameProblem || commandProblem) return;
    if (!saver) {
      *alive = false;
      link->changedOnDisk = nullptr;
      disposeLater(dialog);
      onSave(trimWhiteSpace(nameText), commandText);
      return;
    }
    // Waits for the save with the text still in the fields.
    dialog->set_sensitive(false);
    saver(trimWhiteSpace(nameText), commandText, response == kReloadResponse,
          [=](CommandSaveReply reply) {
            if (!*alive) return;
            dialog->set_sensitive(true);
            if (!reply.failure) {
              *alive = false;
              link->changedOnDisk = nullptr;
              disposeLater(dialog);
              return;
            }
            problem->set_text(*reply.failure);
            problem->show();
            reload->set_visible(reply.changedOnDisk);
          });
  });
  dialog->show_all();
  nameEntry->grab_focus();
  return link;
}

}  // namespace kicklet

#include "screens/dialogs.h"

#include "screens/gtk_layer.h"
#include "support/utf8.h"

namespace kicklet {

void setAccessibleName(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_name(accessible, name.c_str());
  }
}

GtkWidget* makeIconButton(const std::string& iconName, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = gtk_image_new_from_icon_name(iconName.c_str(), GTK_ICON_SIZE_BUTTON);
  gtk_button_set_image(GTK_BUTTON(button), image);
  gtk_widget_show(image);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  setAccessibleName(button, tooltip);
  return button;
}

namespace {

// A modal dialog over `parent`; GTK's list of windows holds it until it is destroyed.
GtkWidget* newDialog(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = GTK_WIDGET(
      g_object_new(GTK_TYPE_DIALOG, "title", title.c_str(), "use-header-bar", FALSE, nullptr));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  return dialog;
}

GtkWidget* contentArea(GtkWidget* dialog) {
  return gtk_dialog_get_content_area(GTK_DIALOG(dialog));
}

void addButtons(GtkWidget* dialog, const std::string& cancel, const std::string& confirm) {
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_OK);
  gtk::addClass(ok, "suggested-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

std::string bufferText(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  g_autofree char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  return text;
}

void setBufferText(GtkTextView* view, const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text.data(),
                           static_cast<int>(text.size()));
}

}  // namespace

void disposeLater(GtkWidget* dialog) {
  gtk_widget_hide(dialog);
  // Held until the idle: GTK may destroy the window first (a dismissal, its parent going).
  g_object_ref(dialog);
  gtk::idleOnce([dialog] {
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
  });
}

namespace {

GtkWidget* addLine(GtkWidget* box, const std::string& text, const char* styleClass = nullptr) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (styleClass != nullptr) gtk::addClass(label, styleClass);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

GtkWidget* dialogBody(GtkWidget* dialog) {
  GtkWidget* body = gtk::box(GTK_ORIENTATION_VERTICAL, 8);
  gtk::setMargins(body, 16, 16, 12, 12);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), body, TRUE, TRUE, 0);
  return body;
}

// "Hủy" then the confirming button; the safe one takes the focus.
std::pair<GtkWidget*, GtkWidget*> addSafeButtons(GtkWidget* dialog, const std::string& confirm) {
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_OK);
  gtk::addClass(ok, "suggested-action");
  return {cancel, ok};
}

// One listed path: its state, the path (a rename shows where it came from) and its marks.
GtkWidget* pushRow(const PushEntry& entry) {
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::setMargins(box, 6, 6, 3, 3);
  GtkWidget* state = gtk::label(pushStateText(entry.state), "push-state");
  gtk_label_set_xalign(GTK_LABEL(state), 0);
  gtk_label_set_width_chars(GTK_LABEL(state), 8);
  gtk_box_pack_start(GTK_BOX(box), state, FALSE, FALSE, 0);
  const std::string shown =
      entry.renamedFrom ? *entry.renamedFrom + " → " + entry.path : entry.path;
  GtkWidget* path = gtk::label(shown, "push-path");
  gtk_label_set_xalign(GTK_LABEL(path), 0);
  gtk_label_set_ellipsize(GTK_LABEL(path), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(path), 44);
  gtk_widget_set_tooltip_text(path, shown.c_str());
  gtk_box_pack_start(GTK_BOX(box), path, TRUE, TRUE, 0);
  std::string marks;
  auto mark = [&](const char* text, const char* styleClass) {
    gtk_box_pack_start(GTK_BOX(box), gtk::label(text, styleClass), FALSE, FALSE, 0);
    marks += marks.empty() ? text : std::string(", ") + text;
  };
  if (entry.untracked) mark("chưa theo dõi", "push-mark");
  if (entry.secret) mark("có thể chứa bí mật", "push-warning");
  if (entry.large) mark("trên 10 MB", "push-warning");
  gtk_container_add(GTK_CONTAINER(row), box);
  setAccessibleName(row, std::string(pushStateText(entry.state)) + " " + shown +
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

Completion<std::optional<std::string>> askPush(GtkWindow* parent, const PushPreview& preview) {
  Completion<std::optional<std::string>> answer;
  GtkWidget* dialog = newDialog(parent, "Git Push");
  GtkWidget* body = dialogBody(dialog);
  addLine(body, "Push lên origin?", "dialog-question");
  const bool nothingToCommit = preview.entries.empty();
  GtkWidget* message = nullptr;
  if (nothingToCommit) {
    addLine(body, "Không có thay đổi nào để commit. Push sẽ chỉ gửi các commit hiện có.");
  } else {
    const auto count = preview.entries.size();
    addLine(body, "Sẽ commit " + std::to_string(count) + " mục:");
    bool risky = false;
    for (const PushEntry& entry : preview.entries) risky = risky || entry.secret || entry.large;
    if (risky) {
      addLine(body, "Có tệp có thể chứa bí mật hoặc rất lớn. Hãy kiểm tra trước khi Push.",
              "push-warning");
    }
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    setAccessibleName(list, "Các mục sẽ commit");
    for (std::size_t i = 0; i < count && i < kListedPushEntries; ++i) {
      gtk_list_box_insert(GTK_LIST_BOX(list), pushRow(preview.entries[i]), -1);
    }
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 260);
    gtk_container_add(GTK_CONTAINER(scroller), list);
    gtk_box_pack_start(GTK_BOX(body), scroller, TRUE, TRUE, 0);
    if (count > kListedPushEntries) {
      addLine(body, "… và " + std::to_string(count - kListedPushEntries) + " mục khác.");
    }
  }
  if (preview.branch.ahead > 0) {
    addLine(body, std::to_string(preview.branch.ahead) + " commit chưa push.");
  }
  if (!nothingToCommit) {
    addLine(body, "Thông điệp commit");
    message = gtk_text_view_new();
    setBufferText(GTK_TEXT_VIEW(message), ".");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(message), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(message), FALSE);
    setAccessibleName(message, "Thông điệp commit");
    GtkWidget* messageScroller = gtk_scrolled_window_new(nullptr, nullptr);
    auto* scrolled = GTK_SCROLLED_WINDOW(messageScroller);
    gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
    gtk_scrolled_window_set_min_content_height(scrolled, 2 * 20 + 8);
    gtk_scrolled_window_set_max_content_height(scrolled, 5 * 20 + 8);
    gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
    gtk_container_add(GTK_CONTAINER(messageScroller), message);
    gtk_box_pack_start(GTK_BOX(body), messageScroller, FALSE, FALSE, 0);
  }
  const auto [cancel, push] = addSafeButtons(dialog, "Push");
  if (message != nullptr) {
    // git refuses an empty message, and the push would then send nothing new. The buffer
    // goes with the dialog, and the button with it.
    gtk::connectForever(
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(message)), "changed",
        [message, push = push] {
          gtk_widget_set_sensitive(push, !isBlank(bufferText(GTK_TEXT_VIEW(message))));
        },
        true);
  }
  gtk::connectForever(
      dialog, "response",
      [dialog, answer, message](gint response) {
        std::optional<std::string> typed;
        if (response == GTK_RESPONSE_OK) {
          typed = message != nullptr ? bufferText(GTK_TEXT_VIEW(message)) : std::string();
        }
        disposeLater(dialog);
        answer.resolve(std::move(typed));
      },
      true);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(cancel);
  return answer;
}

Completion<bool> askDivergedPull(GtkWindow* parent) {
  Completion<bool> answer;
  GtkWidget* dialog = newDialog(parent, "Git Pull");
  GtkWidget* body = dialogBody(dialog);
  addLine(body, "Nhánh đã tách: Pull sẽ tạo một commit merge.", "dialog-question");
  GtkWidget* cancel = addSafeButtons(dialog, "Pull").first;
  gtk::connectForever(
      dialog, "response",
      [dialog, answer](gint response) {
        disposeLater(dialog);
        answer.resolve(response == GTK_RESPONSE_OK);
      },
      true);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(cancel);
  return answer;
}

void askConfirmation(GtkWindow* parent, const Confirmation& c, std::function<void()> onYes) {
  GtkWidget* dialog = newDialog(parent, c.title);
  GtkWidget* label = gtk_label_new(c.content.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), c.selectableContent);
  gtk::setMargins(label, 16, 16, 8, 8);
  if (c.scrollable) {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 300);
    gtk_container_add(GTK_CONTAINER(scroller), label);
    gtk_box_pack_start(GTK_BOX(contentArea(dialog)), scroller, TRUE, TRUE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(contentArea(dialog)), label, TRUE, TRUE, 0);
  }
  addButtons(dialog, c.cancelLabel, c.confirmLabel);
  gtk::connectForever(
      dialog, "response",
      [dialog, onYes = std::move(onYes)](gint response) {
        disposeLater(dialog);
        if (response == GTK_RESPONSE_OK && onYes) onYes();
      },
      true);
  gtk_widget_show_all(dialog);
}

std::optional<std::string> checkCommandName(const std::string& name) {
  if (isBlank(name)) return "Enter a name.";
  return std::nullopt;
}

std::optional<std::string> checkCommandLine(const std::string& command) {
  if (isBlank(command)) return "Enter a command.";
  return std::nullopt;
}

namespace {

// A message under a field, shown only when a check fails.
GtkWidget* fieldError() {
  GtkWidget* error = gtk::label("", "field-error");
  gtk_label_set_xalign(GTK_LABEL(error), 0);
  gtk_widget_set_no_show_all(error, TRUE);
  return error;
}

void showFieldError(GtkWidget* error, const std::optional<std::string>& problem) {
  gtk_label_set_text(GTK_LABEL(error), problem.value_or("").c_str());
  gtk_widget_set_visible(error, problem.has_value());
}

}  // namespace

std::shared_ptr<CommandDialogLink> showCommandDialog(
    GtkWindow* parent, bool editing, const std::string& name, const std::string& command,
    std::function<void(std::string, std::string)> onSave, CommandSaver saver) {
  GtkWidget* dialog = newDialog(parent, editing ? "Edit command" : "Add command");
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);

  GtkWidget* form = gtk::box(GTK_ORIENTATION_VERTICAL, 6);
  gtk::setMargins(form, 16, 16, 12, 12);

  GtkWidget* nameLabel = gtk::label("Name");
  gtk_label_set_xalign(GTK_LABEL(nameLabel), 0);
  GtkWidget* nameEntry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(nameEntry), name.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(nameEntry), 48);
  gtk_entry_set_activates_default(GTK_ENTRY(nameEntry), TRUE);
  setAccessibleName(nameEntry, "Name");
  GtkWidget* nameError = fieldError();

  GtkWidget* commandLabel = gtk::label("Command");
  gtk_label_set_xalign(GTK_LABEL(commandLabel), 0);
  GtkWidget* commandView = gtk_text_view_new();
  setBufferText(GTK_TEXT_VIEW(commandView), command);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(commandView), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(commandView), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(commandView), FALSE);
  setAccessibleName(commandView, "Command");
  GtkWidget* commandScroller = gtk_scrolled_window_new(nullptr, nullptr);
  auto* scrolled = GTK_SCROLLED_WINDOW(commandScroller);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
  // Between two and five lines of text; longer text scrolls inside.
  const int lineHeight = 20;
  gtk_scrolled_window_set_min_content_height(scrolled, 2 * lineHeight + 8);
  gtk_scrolled_window_set_max_content_height(scrolled, 5 * lineHeight + 8);
  gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
  gtk_container_add(GTK_CONTAINER(commandScroller), commandView);
  GtkWidget* commandError = fieldError();

  gtk_box_pack_start(GTK_BOX(form), nameLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), nameEntry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), nameError, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), commandLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), commandScroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(form), commandError, FALSE, FALSE, 0);
  // What a failed save said, and the way on after the file changed on disk.
  GtkWidget* problem = gtk::label("", "save-problem");
  gtk_label_set_xalign(GTK_LABEL(problem), 0);
  gtk_label_set_line_wrap(GTK_LABEL(problem), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(problem), 60);
  gtk_widget_set_no_show_all(problem, TRUE);
  setAccessibleName(problem, "Lỗi khi lưu");
  gtk_widget_set_margin_start(problem, 16);
  gtk_widget_set_margin_end(problem, 16);
  GtkWidget* formScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(formScroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(formScroller), TRUE);
  gtk_container_add(GTK_CONTAINER(formScroller), form);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), formScroller, TRUE, TRUE, 0);
  // Outside the scrolled form, so the dialog grows to show it.
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), problem, FALSE, FALSE, 0);

  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  constexpr int kReloadResponse = 1;
  GtkWidget* reload = gtk_dialog_add_button(GTK_DIALOG(dialog), "Nạp lại và lưu", kReloadResponse);
  // Adding a button shows it; this one waits for a change on disk.
  gtk_widget_hide(reload);
  gtk_widget_set_no_show_all(reload, TRUE);
  gtk_widget_set_tooltip_text(reload, "Đọc lại tệp từ đĩa rồi áp dụng nội dung đã gõ");
  GtkWidget* save = gtk_dialog_add_button(GTK_DIALOG(dialog), "Save", GTK_RESPONSE_OK);
  gtk::addClass(save, "suggested-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto link = std::make_shared<CommandDialogLink>();
  // False once the dialog is going: its widgets may be gone when a late reply comes.
  auto alive = std::make_shared<bool>(true);
  const auto offerReload = [problem, reload](const std::string& text) {
    gtk_label_set_text(GTK_LABEL(problem), text.c_str());
    gtk_widget_show(problem);
    gtk_widget_show(reload);
  };
  link->changedOnDisk = [alive, offerReload] {
    if (*alive) offerReload("Tệp .kxl vừa thay đổi trên đĩa. Nội dung đã gõ vẫn được giữ.");
  };
  const auto close = [alive, link, dialog] {
    *alive = false;
    link->changedOnDisk = nullptr;
    disposeLater(dialog);
  };
  gtk::connectForever(
      dialog, "unrealize",
      [alive, link] {
        *alive = false;
        link->changedOnDisk = nullptr;
      },
      true);

  gtk::connectForever(
      dialog, "response",
      [=, onSave = std::move(onSave), saver = std::move(saver)](gint response) {
        if (response != GTK_RESPONSE_OK && response != kReloadResponse) {
          close();
          return;
        }
        const std::string nameText = gtk_entry_get_text(GTK_ENTRY(nameEntry));
        const std::string commandText = bufferText(GTK_TEXT_VIEW(commandView));
        const auto nameProblem = checkCommandName(nameText);
        const auto commandProblem = checkCommandLine(commandText);
        showFieldError(nameError, nameProblem);
        showFieldError(commandError, commandProblem);
        if (nameProblem || commandProblem) return;
        if (!saver) {
          close();
          onSave(trimWhiteSpace(nameText), commandText);
          return;
        }
        // Waits for the save with the text still in the fields.
        gtk_widget_set_sensitive(dialog, FALSE);
        saver(trimWhiteSpace(nameText), commandText, response == kReloadResponse,
              [=](CommandSaveReply reply) {
                if (!*alive) return;
                gtk_widget_set_sensitive(dialog, TRUE);
                if (!reply.failure) {
                  close();
                  return;
                }
                gtk_label_set_text(GTK_LABEL(problem), reply.failure->c_str());
                gtk_widget_show(problem);
                gtk_widget_set_visible(reload, reply.changedOnDisk);
              });
      },
      true);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(nameEntry);
  return link;
}

}  // namespace kicklet

#include "screens/dialogs.h"

#include <algorithm>
#include <set>

#include "screens/gtk_layer.h"
#include "screens/project_dialogs.h"
#include "screens/push_rules.h"
#include "support/utf8.h"

namespace kicklet {

void setAccessibleName(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_name(accessible, name.c_str());
  }
}

GtkWidget* makeIconButton(const std::string& iconName, const std::string& tooltip) {
  return makeImageButton(gtk_image_new_from_icon_name(iconName.c_str(), GTK_ICON_SIZE_BUTTON),
                         tooltip);
}

GtkWidget* makeImageButton(GtkWidget* image, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_image(GTK_BUTTON(button), image);
  gtk_widget_show(image);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  setAccessibleName(button, tooltip);
  return button;
}

GtkWidget* newModalDialog(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = GTK_WIDGET(
      g_object_new(GTK_TYPE_DIALOG, "title", title.c_str(), "use-header-bar", FALSE, nullptr));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_widget_set_size_request(dialog, kDialogMinWidth, -1);
  return dialog;
}

GtkWidget* dialogBody(GtkWidget* dialog) {
  GtkWidget* body = gtk::box(GTK_ORIENTATION_VERTICAL, 8);
  gtk::setMargins(body, 18, 18, 14, 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), body, TRUE, TRUE, 0);
  return body;
}

GtkWidget* wrappingText(const std::string& text, const char* styleClass) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Paths and command lines have long runs without spaces.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_width_chars(GTK_LABEL(label), 40);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  if (styleClass != nullptr) gtk::addClass(label, styleClass);
  return label;
}

GtkWidget* addText(GtkWidget* box, const std::string& text, const char* styleClass) {
  GtkWidget* label = wrappingText(text, styleClass);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

GtkWidget* addQuestion(GtkWidget* box, const std::string& text) {
  GtkWidget* label = addText(box, text, "dialog-question");
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), bold);
  pango_attr_list_unref(bold);
  return label;
}

GtkWidget* fittedScroller(GtkWidget* content, int maxHeight) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  auto* scrolled = GTK_SCROLLED_WINDOW(scroller);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(scrolled, TRUE);
  gtk_scrolled_window_set_max_content_height(scrolled, maxHeight);
  gtk_container_add(GTK_CONTAINER(scroller), content);
  g_object_set_data(G_OBJECT(scroller), "kicklet-fitted", GINT_TO_POINTER(1));
  return scroller;
}

void fitScroller(GtkWidget* scroller) {
  auto* scrolled = GTK_SCROLLED_WINDOW(scroller);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(scroller));
  if (child == nullptr) return;
  // Hidden widgets measure nothing; the dialog shows them all anyway.
  gtk_widget_show_all(child);
  // The content gets at least its natural width, so its height there is all it needs.
  int minWidth = 0;
  int width = 0;
  gtk_widget_get_preferred_width(child, &minWidth, &width);
  int minHeight = 0;
  int height = 0;
  gtk_widget_get_preferred_height_for_width(child, width, &minHeight, &height);
  const int cap = gtk_scrolled_window_get_max_content_height(scrolled);
  gtk_scrolled_window_set_min_content_height(scrolled, cap > 0 ? std::min(height, cap) : height);
}

void dismissOnClickOutside(GtkWidget* dialog) {
  // While a modal dialog holds the grab, GTK hands it the presses meant for the windows
  // behind it: those come with a window that is not the dialog's own.
  gtk::connectForever(dialog, "button-press-event", [dialog](GdkEventButton* event) -> gboolean {
    GdkWindow* own = gtk_widget_get_window(dialog);
    if (own == nullptr || event->window == nullptr ||
        gdk_window_get_toplevel(event->window) == own || !gtk_widget_is_sensitive(dialog)) {
      return FALSE;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    return TRUE;
  });
}

void focusResponse(GtkWidget* dialog, int response) {
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), response);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)) {
    gtk_widget_grab_focus(button);
  }
}

Completion<bool> answerYesNo(GtkWidget* dialog) {
  Completion<bool> answer;
  gtk::connectForever(
      dialog, "response",
      [dialog, answer](gint response) {
        disposeLater(dialog);
        answer.resolve(response == GTK_RESPONSE_OK);
      },
      true);
  gtk_widget_show_all(dialog);
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
  return answer;
}

namespace {

// A modal dialog that goes with its parent.
GtkWidget* newDialog(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = newModalDialog(parent, title);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

GtkWidget* contentArea(GtkWidget* dialog) {
  return gtk_dialog_get_content_area(GTK_DIALOG(dialog));
}

void setBufferText(GtkTextView* view, const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text.data(),
                           static_cast<int>(text.size()));
}

// The width a text field gets before it is first laid out.
constexpr int kFieldWidth = 440;

// How many lines `view`'s text takes wrapped at its width, and how high one line is.
std::pair<int, int> wrappedLines(GtkWidget* view) {
  auto* textView = GTK_TEXT_VIEW(view);
  int width = gtk_widget_get_allocated_width(view);
  // Inside the field's frame.
  if (width <= 1) width = kFieldWidth - 2;
  width -= gtk_text_view_get_left_margin(textView) + gtk_text_view_get_right_margin(textView);
  const std::string text = bufferText(textView);
  PangoLayout* layout = gtk_widget_create_pango_layout(view, text.c_str());
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
  const int lines = pango_layout_get_line_count(layout);
  pango_layout_set_text(layout, "Ág", -1);
  int lineHeight = 0;
  pango_layout_get_pixel_size(layout, nullptr, &lineHeight);
  g_object_unref(layout);
  return {lines, lineHeight};
}

int fieldHeight(GtkWidget* view, int lines, int lineHeight) {
  auto* textView = GTK_TEXT_VIEW(view);
  return lines * lineHeight + gtk_text_view_get_top_margin(textView) +
         gtk_text_view_get_bottom_margin(textView);
}

void fitLinesField(GtkWidget* scroller, GtkWidget* view, int minLines, int maxLines) {
  const auto [lines, lineHeight] = wrappedLines(view);
  const int height = fieldHeight(view, std::clamp(lines, minLines, maxLines), lineHeight);
  // A scroll bar asks for more height than two lines; it comes only when the text scrolls.
  // (Not NEVER: the field would then ask for the view's height, stale while it lays out.)
  const GtkPolicyType policy = lines > maxLines ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL;
  auto* scrolled = GTK_SCROLLED_WINDOW(scroller);
  GtkPolicyType shownPolicy = GTK_POLICY_NEVER;
  gtk_scrolled_window_get_policy(scrolled, nullptr, &shownPolicy);
  if (gtk_scrolled_window_get_min_content_height(scrolled) == height && shownPolicy == policy) {
    return;
  }
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, policy);
  gtk_scrolled_window_set_min_content_height(scrolled, height);
  // A form that holds the field grows with it.
  for (GtkWidget* up = gtk_widget_get_parent(scroller); up != nullptr;
       up = gtk_widget_get_parent(up)) {
    if (g_object_get_data(G_OBJECT(up), "kicklet-fitted") != nullptr) fitScroller(up);
  }
}

// A framed multi-line field that shows its wrapped text between `minLines` and `maxLines`
// lines high and scrolls beyond.
GtkWidget* linesField(GtkWidget* view, int minLines, int maxLines) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  auto* scrolled = GTK_SCROLLED_WINDOW(scroller);
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroller, kFieldWidth, -1);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk::connectForever(
      gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
      [scroller, view, minLines, maxLines] { fitLinesField(scroller, view, minLines, maxLines); },
      true);
  // The wrap depends on the width, known only once laid out; refitting there would resize
  // in the middle of an allocation, so it waits for an idle. The references keep both
  // widgets valid until then.
  gtk::connectForever(
      view, "size-allocate",
      [scroller, view, minLines, maxLines](GdkRectangle*) {
        const auto [lines, lineHeight] = wrappedLines(view);
        if (fieldHeight(view, std::clamp(lines, minLines, maxLines), lineHeight) ==
            gtk_scrolled_window_get_min_content_height(GTK_SCROLLED_WINDOW(scroller))) {
          return;
        }
        gtk::idleOnce([s = gtk::Ref<GtkWidget>::share(scroller),
                       v = gtk::Ref<GtkWidget>::share(view), minLines, maxLines] {
          if (gtk_widget_get_parent(v) != nullptr) fitLinesField(s, v, minLines, maxLines);
        });
      },
      true);
  fitLinesField(scroller, view, minLines, maxLines);
  return scroller;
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

// The safe button, then the confirming one (filled); the safe one is the default and, once
// the dialog shows, has the focus, so Enter never confirms by accident.
GtkWidget* addSafeButtons(GtkWidget* dialog, const std::string& cancel,
                          const std::string& confirm) {
  gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_OK);
  gtk::addClass(ok, "suggested-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return ok;
}

// The ticks of a Push question, shared by its check boxes and its buttons.
struct PushChoice {
  std::set<std::string> chosen;
  std::function<void()> changed;  // after every tick or untick
};

// A mark after a path; secrets and size in the warning style.
GtkWidget* markLabel(const std::string& text) {
  const bool warning = text == "có thể là bí mật" || text == "trên 10 MB";
  return gtk::label(text, warning ? "push-warning" : "push-mark");
}

// A row's check box; activating the row toggles it. A row without one keeps its place, so
// that the paths of both groups line up.
GtkWidget* rowCheck(GtkWidget* row, GtkWidget* box, const std::string& name, GtkSizeGroup* column) {
  GtkWidget* check = gtk_check_button_new();
  gtk_size_group_add_widget(column, check);
  setAccessibleName(check, name);
  gtk_widget_set_valign(check, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
  setRowCheck(row, check);
  return check;
}

// One listed file: its check box (a change that can be left out), its path (a rename shows
// where it came from) and its marks.
void keepCheckPlace(GtkWidget* box, GtkSizeGroup* column) {
  GtkWidget* place = gtk::box(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_size_group_add_widget(column, place);
  gtk_box_pack_start(GTK_BOX(box), place, FALSE, FALSE, 0);
}

GtkWidget* pushFileRow(const PushEntry& entry, bool committed,
                       const std::shared_ptr<PushChoice>& choice, GtkSizeGroup* column) {
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::setMargins(box, 6, 6, 3, 3);
  const std::string name = pushRowName(entry, committed);
  if (!committed) {
    GtkWidget* check = rowCheck(row, box, name, column);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), choice->chosen.count(entry.path) > 0);
    gtk::connectForever(
        check, "toggled",
        [check, choice, path = entry.path] {
          if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check))) {
            choice->chosen.insert(path);
          } else {
            choice->chosen.erase(path);
          }
          choice->changed();
        },
        true);
  } else {
    keepCheckPlace(box, column);
  }
  const std::string shown = entry.renamedFrom
                                ? shownPath(*entry.renamedFrom) + " → " + shownPath(entry.path)
                                : shownPath(entry.path);
  GtkWidget* path = gtk::label(shown, "push-path");
  gtk_label_set_xalign(GTK_LABEL(path), 0);
  gtk_label_set_ellipsize(GTK_LABEL(path), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(path), 44);
  gtk_widget_set_tooltip_text(path, shown.c_str());
  gtk_box_pack_start(GTK_BOX(box), path, TRUE, TRUE, 0);
  for (const std::string& mark : pushMarks(entry, false)) {
    // A rename already shows where it came from.
    if (mark.starts_with("đổi tên")) continue;
    gtk_box_pack_start(GTK_BOX(box), markLabel(mark), FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(row), box);
  setAccessibleName(row, name);
  return row;
}

// A folder that stands for the files in it not listed one by one; its check box ticks or
// unticks all of them.
GtkWidget* pushFolderRow(const PushRow& folder, const std::vector<PushEntry>& entries,
                         bool committed, const std::shared_ptr<PushChoice>& choice,
                         GtkSizeGroup* column) {
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::setMargins(box, 6, 6, 3, 3);
  const std::string name = folderRowName(folder);
  if (!committed) {
    GtkWidget* check = rowCheck(row, box, name, column);
    std::vector<std::string> paths;
    for (const std::size_t member : folder.members) paths.push_back(entries[member].path);
    const auto ticked = std::count_if(paths.begin(), paths.end(), [&](const std::string& path) {
      return choice->chosen.count(path) > 0;
    });
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), ticked > 0);
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(check),
                                       ticked > 0 && ticked < static_cast<long>(paths.size()));
    gtk::connectForever(
        check, "toggled",
        [check, choice, paths = std::move(paths)] {
          gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(check), FALSE);
          const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
          for (const std::string& path : paths) {
            if (active) {
              choice->chosen.insert(path);
            } else {
              choice->chosen.erase(path);
            }
          }
          choice->changed();
        },
        true);
  } else {
    keepCheckPlace(box, column);
  }
  GtkWidget* label = gtk::label(name, "push-path");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 44);
  gtk_widget_set_tooltip_text(label, name.c_str());
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(row), box);
  setAccessibleName(row, name);
  return row;
}

// A group of the question: its heading and its rows.
void addPushGroup(GtkWidget* box, const std::string& heading, const std::string& listName,
                  const std::vector<PushEntry>& entries, bool committed,
                  const std::shared_ptr<PushChoice>& choice, GtkSizeGroup* column) {
  gtk_box_pack_start(GTK_BOX(box), wrappingText(heading, "push-heading"), FALSE, FALSE, 0);
  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  setAccessibleName(list, listName);
  for (const PushRow& row : pushRows(entries)) {
    gtk_list_box_insert(GTK_LIST_BOX(list),
                        row.isFolder() ? pushFolderRow(row, entries, committed, choice, column)
                                       : pushFileRow(entries[row.entry], committed, choice, column),
                        -1);
  }
  toggleRowChecksOnActivate(list);
  gtk_box_pack_start(GTK_BOX(box), list, FALSE, FALSE, 0);
}

std::string fileCount(std::size_t count) { return std::to_string(count) + " tệp"; }

}  // namespace

Completion<std::optional<PushAnswer>> askPush(GtkWindow* parent, const PushQuestion& question) {
  Completion<std::optional<PushAnswer>> answer;
  const PushPreview& preview = question.preview;
  GtkWidget* dialog = newDialog(parent, "Git Push");
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body, "Push lên origin?");
  if (!question.changed.empty()) {
    addText(
        body,
        "Đã thay đổi từ khi hỏi: " + namedPaths(question.changed, 5) + ". Hãy xem lại và chọn lại.",
        "push-warning");
  }
  if (question.newCommits) addText(body, "Có commit mới từ khi hỏi. Hãy xem lại.", "push-warning");
  // `git push origin` pushes the branch HEAD is on; without one it is refused after the commit.
  const bool detached = preview.branch.detached;
  if (detached) {
    addText(body, "HEAD không ở trên nhánh nào: Push sẽ bị từ chối. Hãy checkout một nhánh trước.",
            "push-warning");
  }
  if (preview.fetchError) {
    addText(body,
            "Không cập nhật được từ origin: " + *preview.fetchError + " Push có thể bị từ chối.",
            "push-warning");
  }
  const bool anySecret = std::any_of(preview.entries.begin(), preview.entries.end(),
                                     [](const PushEntry& e) { return e.secret; }) ||
                         std::any_of(preview.committed.begin(), preview.committed.end(),
                                     [](const PushEntry& e) { return e.secret; });
  if (anySecret) {
    addText(body,
            "Có tệp có thể là bí mật: tệp chưa commit không được chọn sẵn. Hãy kiểm tra trước "
            "khi Push.",
            "push-warning");
  }
  auto choice = std::make_shared<PushChoice>();
  for (const PushEntry& entry : preview.entries) {
    if (question.chosen.count(entry.path) > 0) choice->chosen.insert(entry.path);
  }
  GtkWidget* groups = gtk::box(GTK_ORIENTATION_VERTICAL, 6);
  gtk::setMargins(groups, 6, 6, 6, 6);
  // The column of check boxes; held by the widgets in it.
  GtkSizeGroup* column = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  if (preview.entries.empty()) {
    addText(groups, preview.branch.ahead > 0
                        ? "Không có thay đổi nào để commit."
                        : "Không có thay đổi nào để commit và không có commit nào chờ push.");
  } else {
    addPushGroup(groups, "Thay đổi sẽ commit (" + fileCount(preview.entries.size()) + ")",
                 "Các thay đổi sẽ commit", preview.entries, false, choice, column);
  }
  if (preview.branch.ahead > 0) {
    addPushGroup(groups,
                 "Trong " + std::to_string(preview.branch.ahead) + " commit chưa push (" +
                     fileCount(preview.committed.size()) + ")",
                 "Các tệp trong commit chưa push", preview.committed, true, choice, column);
  }
  g_object_unref(column);
  GtkWidget* scroller = fittedScroller(groups, 320);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(body), scroller, TRUE, TRUE, 0);
  fitScroller(scroller);
  GtkWidget* message = nullptr;
  if (!preview.entries.empty()) {
    addText(body, "Thông điệp commit");
    message = gtk_text_view_new();
    setBufferText(GTK_TEXT_VIEW(message), question.message);
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(message), FALSE);
    setAccessibleName(message, "Thông điệp commit");
    gtk_box_pack_start(GTK_BOX(body), linesField(message, 2, 5), FALSE, FALSE, 0);
  }
  GtkWidget* push = addSafeButtons(dialog, "Hủy", "Push");
  // Something must go out: ticked files with a message git accepts, or waiting commits. The
  // widgets go with the dialog, and the choice with them; its own callback holds it weakly, so
  // that the two do not keep each other alive.
  const int waiting = preview.branch.ahead;
  choice->changed = [weak = std::weak_ptr<PushChoice>(choice), message, push, waiting, detached] {
    const std::shared_ptr<PushChoice> self = weak.lock();
    if (!self) return;
    const bool committing = !self->chosen.empty();
    const bool messageOk = message == nullptr || !isBlank(bufferText(GTK_TEXT_VIEW(message)));
    gtk_widget_set_sensitive(push, !detached && (committing ? messageOk : waiting > 0));
  };
  choice->changed();
  if (message != nullptr) {
    gtk::connectForever(
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(message)), "changed",
        [choice] { choice->changed(); }, true);
  }
  gtk::connectForever(
      dialog, "response",
      [dialog, answer, message, choice](gint response) {
        std::optional<PushAnswer> given;
        if (response == GTK_RESPONSE_OK) {
          given = PushAnswer{
              .chosen = choice->chosen,
              .message = message != nullptr ? bufferText(GTK_TEXT_VIEW(message)) : std::string()};
        }
        // The check boxes' callbacks hold the choice; nothing may call back into it now.
        choice->changed = [] {};
        disposeLater(dialog);
        answer.resolve(std::move(given));
      },
      true);
  gtk_widget_show_all(dialog);
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
  return answer;
}

Completion<bool> askPushBehind(GtkWindow* parent, const BranchState& branch) {
  GtkWidget* dialog = newDialog(parent, "Git Push");
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body, "Nhánh đang sau origin " + std::to_string(branch.behind) +
                        " commit: Push sẽ bị từ chối.");
  addText(body, branch.ahead > 0
                    ? "Nhánh đã tách: Pull sẽ tạo một commit merge, rồi Git Push hỏi lại."
                    : "Pull trước, rồi Git Push hỏi lại.");
  addSafeButtons(dialog, "Hủy", "Pull trước");
  return answerYesNo(dialog);
}

Completion<bool> askPushSecrets(GtkWindow* parent, const std::vector<std::string>& paths) {
  GtkWidget* dialog = newDialog(parent, "Git Push");
  addQuestion(dialogBody(dialog), "Có thể chứa bí mật: " + namedPaths(paths, 10) + ". Vẫn Push?");
  addSafeButtons(dialog, "Hủy", "Push");
  return answerYesNo(dialog);
}

Completion<bool> askDivergedPull(GtkWindow* parent) {
  GtkWidget* dialog = newDialog(parent, "Git Pull");
  addQuestion(dialogBody(dialog), "Nhánh đã tách: Pull sẽ tạo một commit merge.");
  addSafeButtons(dialog, "Hủy", "Pull");
  return answerYesNo(dialog);
}

void askConfirmation(GtkWindow* parent, const Confirmation& c, std::function<void()> onYes) {
  GtkWidget* dialog = newDialog(parent, c.title);
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body, c.title);
  GtkWidget* content = wrappingText(c.content);
  gtk_label_set_selectable(GTK_LABEL(content), c.selectableContent);
  if (c.scrollable) {
    GtkWidget* scroller = fittedScroller(content, 300);
    gtk_box_pack_start(GTK_BOX(body), scroller, TRUE, TRUE, 0);
    fitScroller(scroller);
  } else {
    gtk_box_pack_start(GTK_BOX(body), content, TRUE, TRUE, 0);
  }
  addSafeButtons(dialog, c.cancelLabel, c.confirmLabel);
  dismissOnClickOutside(dialog);
  gtk::connectForever(
      dialog, "response",
      [dialog, onYes = std::move(onYes)](gint response) {
        disposeLater(dialog);
        if (response == GTK_RESPONSE_OK && onYes) onYes();
      },
      true);
  gtk_widget_show_all(dialog);
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
}

std::optional<std::string> checkCommandName(const std::string& name) {
  if (isBlank(name)) return "Enter a name.";
  return std::nullopt;
}

std::optional<std::string> checkCommandLine(const std::string& command) {
  if (isBlank(command)) return "Enter a command.";
  return std::nullopt;
}

GtkWidget* fieldError() {
  GtkWidget* error = wrappingText("", "field-error");
  gtk_widget_set_no_show_all(error, TRUE);
  return error;
}

void showFieldError(GtkWidget* error, const std::optional<std::string>& problem) {
  gtk_label_set_text(GTK_LABEL(error), problem.value_or("").c_str());
  gtk_widget_set_visible(error, problem.has_value());
}

void setRowCheck(GtkWidget* row, GtkWidget* check) {
  g_object_set_data(G_OBJECT(row), "kicklet-check", check);
}

void toggleRowChecksOnActivate(GtkWidget* list) {
  gtk::connectForever(
      list, "row-activated",
      [](GtkListBoxRow* row) {
        auto* check = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "kicklet-check"));
        if (check == nullptr) return;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check),
                                     !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
      },
      true);
}

std::string bufferText(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  g_autofree char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  return text;
}

std::shared_ptr<CommandDialogLink> showCommandDialog(
    GtkWindow* parent, bool editing, const std::string& name, const std::string& command,
    std::function<void(std::string, std::string)> onSave, CommandSaver saver,
    const std::shared_ptr<CommandOptions>& advanced) {
  // Fixed size: it follows the form as the command field and the messages grow and shrink.
  GtkWidget* dialog = newDialog(parent, editing ? "Edit command" : "Add command");

  GtkWidget* form = gtk::box(GTK_ORIENTATION_VERTICAL, 6);
  gtk::setMargins(form, 18, 18, 14, 12);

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
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(commandView), FALSE);
  setAccessibleName(commandView, "Command");
  GtkWidget* commandError = fieldError();

  gtk_box_pack_start(GTK_BOX(form), nameLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), nameEntry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), nameError, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), commandLabel, FALSE, FALSE, 0);
  // The form scrolls only on a screen too small for it.
  GtkWidget* formScroller = fittedScroller(form, 560);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), formScroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(form), linesField(commandView, 2, 5), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(form), commandError, FALSE, FALSE, 0);
  if (advanced) {
    GtkWidget* row = gtk::box(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* label = gtk::label("Chạy nền");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* toggle = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(toggle), advanced->background ? TRUE : FALSE);
    setAccessibleName(toggle, "Chạy nền");
    gtk_widget_set_tooltip_text(toggle, "Chạy trong bảng lệnh đang chạy, không mở hộp thoại");
    gtk::connectForever(toggle, "notify::active", [toggle, advanced](GParamSpec*) {
      advanced->background = gtk_switch_get_active(GTK_SWITCH(toggle)) != FALSE;
    });
    gtk::setMargins(row, 0, 0, 6, 0);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), toggle, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(form), row, FALSE, FALSE, 0);
  }
  AdvancedFields advancedPart;
  if (advanced) {
    advancedPart = advancedFields(*advanced);
    gtk_box_pack_start(GTK_BOX(form), advancedPart.expander, FALSE, FALSE, 0);
    // Opening or closing it changes what the form needs.
    gtk::connectForever(
        advancedPart.expander, "notify::expanded",
        [formScroller] {
          gtk::idleOnce([s = gtk::Ref<GtkWidget>::share(formScroller)] { fitScroller(s); });
        },
        true);
  }
  // What a failed save said, and the way on after the file changed on disk.
  GtkWidget* problem = wrappingText("", "save-problem");
  gtk_widget_set_no_show_all(problem, TRUE);
  setAccessibleName(problem, "Lỗi khi lưu");
  gtk::setMargins(problem, 18, 18, 0, 6);
  // Outside the scrolled form, so the dialog grows to show it.
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), problem, FALSE, FALSE, 0);
  fitScroller(formScroller);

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

  dismissOnClickOutside(dialog);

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
        std::optional<ReadOptionsFields> typedOptions;
        if (advanced) typedOptions = advancedPart.read();
        fitScroller(formScroller);
        if (nameProblem || commandProblem) return;
        if (typedOptions) {
          if (!typedOptions->options) return;
          // The switch above keeps its own key.
          const bool background = advanced->background;
          *advanced = std::move(*typedOptions->options);
          advanced->background = background;
        }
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

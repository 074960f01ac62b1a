#include "screens/project_dialogs.h"

#include <memory>

#include "screens/dialogs.h"
#include "screens/gtk_layer.h"

namespace kicklet {
namespace {

GtkWidget* fieldLabel(const std::string& text) {
  GtkWidget* label = gtk::label(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// A small framed multi-line field for one item per line.
GtkWidget* linesView(const std::string& text, const std::string& name, GtkWidget** view) {
  *view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(*view)), text.data(),
                           static_cast<int>(text.size()));
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(*view), TRUE);
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(*view), FALSE);
  setAccessibleName(*view, name);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 54);
  gtk_container_add(GTK_CONTAINER(scroller), *view);
  return scroller;
}

GtkWidget* entryField(const std::string& text, const std::string& name,
                      const std::string& placeholder) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder.c_str());
  setAccessibleName(entry, name);
  return entry;
}

}  // namespace

Completion<std::optional<std::vector<std::size_t>>> chooseProjectTasks(
    GtkWindow* parent, const std::vector<ProjectTaskChoice>& choices) {
  Completion<std::optional<std::vector<std::size_t>>> answer;
  GtkWidget* dialog = newModalDialog(parent, "Thêm từ dự án…");
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body, "Các tác vụ tìm thấy trong dự án");
  addText(body, "Tác vụ chỉ được đọc từ tệp của dự án, chưa có gì được chạy.", "dim-label");

  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  setAccessibleName(list, "Các tác vụ tìm thấy");
  auto checks = std::make_shared<std::vector<GtkWidget*>>();
  for (const ProjectTaskChoice& choice : choices) {
    GtkWidget* row = gtk_list_box_row_new();
    GtkWidget* box = gtk::box(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk::setMargins(box, 8, 8, 6, 6);
    GtkWidget* check = gtk_check_button_new();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), !choice.present);
    gtk_widget_set_valign(check, GTK_ALIGN_CENTER);
    setAccessibleName(check, choice.task.name);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
    GtkWidget* texts = gtk::box(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* title = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* name = gtk::label(choice.task.name, "command-title");
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk::wrapAnywhere(name);
    gtk_box_pack_start(GTK_BOX(title), name, FALSE, FALSE, 0);
    if (choice.present) {
      GtkWidget* mark = gtk::label("đã có", "push-mark");
      gtk_box_pack_start(GTK_BOX(title), mark, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(texts), title, FALSE, FALSE, 0);
    GtkWidget* command = gtk::label(choice.task.command, "command-line");
    gtk_label_set_xalign(GTK_LABEL(command), 0);
    gtk::wrapAnywhere(command);
    gtk_box_pack_start(GTK_BOX(texts), command, FALSE, FALSE, 0);
    GtkWidget* source = gtk::label("Từ " + choice.task.source, "dim-label");
    gtk_label_set_xalign(GTK_LABEL(source), 0);
    gtk::wrapAnywhere(source);
    gtk_box_pack_start(GTK_BOX(texts), source, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), texts, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(row), box);
    setRowCheck(row, check);
    gtk_container_add(GTK_CONTAINER(list), row);
    checks->push_back(check);
  }
  toggleRowChecksOnActivate(list);
  GtkWidget* scroller = fittedScroller(list, 360);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(body), scroller, TRUE, TRUE, 0);
  fitScroller(scroller);

  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  GtkWidget* add = gtk_dialog_add_button(GTK_DIALOG(dialog), "Thêm", GTK_RESPONSE_OK);
  gtk::addClass(add, "suggested-action");
  const auto ticked = [checks] {
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < checks->size(); ++i) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON((*checks)[i]))) indexes.push_back(i);
    }
    return indexes;
  };
  const auto update = [add, ticked] { gtk_widget_set_sensitive(add, !ticked().empty()); };
  for (GtkWidget* check : *checks) gtk::connectForever(check, "toggled", update, true);
  update();
  dismissOnClickOutside(dialog);
  gtk::connectForever(
      dialog, "response",
      [dialog, answer, ticked](gint response) {
        std::optional<std::vector<std::size_t>> given;
        if (response == GTK_RESPONSE_OK) given = ticked();
        disposeLater(dialog);
        answer.resolve(std::move(given));
      },
      true);
  gtk_widget_show_all(dialog);
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
  return answer;
}

Completion<std::optional<std::vector<std::string>>> askCommandQuestions(
    GtkWindow* parent, const std::string& commandName,
    const std::vector<CommandQuestion>& questions, const std::vector<std::string>& initial) {
  Completion<std::optional<std::vector<std::string>>> answer;
  GtkWidget* dialog = newModalDialog(parent, commandName);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body, "Chạy “" + commandName + "”");
  auto entries = std::make_shared<std::vector<GtkWidget*>>();
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const CommandQuestion& question = questions[i];
    const std::string label = question.label.empty() ? question.var : question.label;
    gtk_box_pack_start(GTK_BOX(body), fieldLabel(label), FALSE, FALSE, 0);
    GtkWidget* entry = entryField(i < initial.size() ? initial[i] : question.defaultValue, label,
                                  question.defaultValue);
    gtk_widget_set_tooltip_text(entry, ("$" + question.var).c_str());
    gtk_box_pack_start(GTK_BOX(body), entry, FALSE, FALSE, 0);
    entries->push_back(entry);
  }
  addText(body, "Câu trả lời đến lệnh dưới dạng biến môi trường.", "dim-label");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  GtkWidget* run = gtk_dialog_add_button(GTK_DIALOG(dialog), "Chạy", GTK_RESPONSE_OK);
  gtk::addClass(run, "suggested-action");
  // Enter in any field runs: the questions are what the user came to answer.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  dismissOnClickOutside(dialog);
  gtk::connectForever(
      dialog, "response",
      [dialog, answer, entries](gint response) {
        std::optional<std::vector<std::string>> given;
        if (response == GTK_RESPONSE_OK) {
          given.emplace();
          for (GtkWidget* entry : *entries) given->push_back(gtk_entry_get_text(GTK_ENTRY(entry)));
        }
        disposeLater(dialog);
        answer.resolve(std::move(given));
      },
      true);
  gtk_widget_show_all(dialog);
  if (!entries->empty()) gtk_widget_grab_focus(entries->front());
  return answer;
}

namespace {

// The fields of the "Nâng cao" part, once built.
struct AdvancedWidgets {
  GtkWidget* description = nullptr;
  GtkWidget* cwd = nullptr;
  GtkWidget* shellEntry = nullptr;
  GtkWidget* shellError = nullptr;
  GtkWidget* envView = nullptr;
  GtkWidget* envError = nullptr;
  GtkWidget* askView = nullptr;
  GtkWidget* askError = nullptr;
};

void buildAdvanced(GtkWidget* expander, const CommandOptions& options, AdvancedWidgets& w) {
  const CommandOptionsFields text = optionsFields(options);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_VERTICAL, 6);
  gtk::setMargins(box, 0, 0, 8, 0);
  if (!options.problems.empty()) {
    std::string reasons = "Giữ nguyên trong tệp, hãy sửa bằng tay:";
    for (const std::string& problem : options.problems) reasons += "\n" + problem;
    gtk_box_pack_start(GTK_BOX(box), wrappingText(reasons, "push-warning"), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), fieldLabel("Mô tả"), FALSE, FALSE, 0);
  w.description = entryField(text.description, "Mô tả", "Hiện khi trỏ chuột vào lệnh");
  gtk_box_pack_start(GTK_BOX(box), w.description, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), fieldLabel("Thư mục chạy"), FALSE, FALSE, 0);
  w.cwd = entryField(text.cwd, "Thư mục chạy", "Thư mục của tệp .kxl");
  gtk_box_pack_start(GTK_BOX(box), w.cwd, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), fieldLabel("Shell"), FALSE, FALSE, 0);
  GtkWidget* shell = gtk_combo_box_text_new_with_entry();
  for (const char* name : kKnownShells)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(shell), name);
  w.shellEntry = gtk_bin_get_child(GTK_BIN(shell));
  gtk_entry_set_text(GTK_ENTRY(w.shellEntry), text.shell.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(w.shellEntry), "/bin/sh");
  gtk_entry_set_activates_default(GTK_ENTRY(w.shellEntry), TRUE);
  setAccessibleName(w.shellEntry, "Shell");
  gtk_box_pack_start(GTK_BOX(box), shell, FALSE, FALSE, 0);
  w.shellError = fieldError();
  gtk_box_pack_start(GTK_BOX(box), w.shellError, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), fieldLabel("Biến môi trường (TÊN=giá trị, mỗi dòng một biến)"),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), linesView(text.env, "Biến môi trường", &w.envView), FALSE, FALSE,
                     0);
  w.envError = fieldError();
  gtk_box_pack_start(GTK_BOX(box), w.envError, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box),
                     fieldLabel("Hỏi trước khi chạy (BIẾN | nhãn | mặc định, mỗi dòng một câu)"),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), linesView(text.ask, "Hỏi trước khi chạy", &w.askView), FALSE,
                     FALSE, 0);
  w.askError = fieldError();
  gtk_box_pack_start(GTK_BOX(box), w.askError, FALSE, FALSE, 0);
  // Named for the tests that fill them in.
  gtk_widget_set_name(w.description, "advanced-description");
  gtk_widget_set_name(w.cwd, "advanced-cwd");
  gtk_widget_set_name(w.shellEntry, "advanced-shell");
  gtk_widget_set_name(w.envView, "advanced-env");
  gtk_widget_set_name(w.askView, "advanced-ask");
  gtk_container_add(GTK_CONTAINER(expander), box);
  gtk_widget_show_all(box);
}

}  // namespace

AdvancedFields advancedFields(const CommandOptions& options) {
  GtkWidget* expander = gtk_expander_new("Nâng cao");
  setAccessibleName(expander, "Nâng cao");
  // Its fields are made when it first opens: a command without these keys gets a dialog of
  // just its name and command line.
  auto widgets = std::make_shared<AdvancedWidgets>();
  const auto build = [expander, options, widgets] {
    if (widgets->description == nullptr) buildAdvanced(expander, options, *widgets);
  };
  if (!options.empty()) {
    build();
    gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
  }
  gtk::connectForever(
      expander, "notify::expanded",
      [expander, build] {
        if (gtk_expander_get_expanded(GTK_EXPANDER(expander))) build();
      },
      true);

  AdvancedFields fields;
  fields.expander = expander;
  fields.read = [widgets]() {
    const AdvancedWidgets& w = *widgets;
    // Never opened: nothing was set, and nothing is.
    if (w.description == nullptr) return ReadOptionsFields{.options = CommandOptions{}};
    ReadOptionsFields read =
        readOptionsFields({.description = gtk_entry_get_text(GTK_ENTRY(w.description)),
                           .cwd = gtk_entry_get_text(GTK_ENTRY(w.cwd)),
                           .shell = gtk_entry_get_text(GTK_ENTRY(w.shellEntry)),
                           .env = bufferText(GTK_TEXT_VIEW(w.envView)),
                           .ask = bufferText(GTK_TEXT_VIEW(w.askView))});
    showFieldError(w.shellError, read.shellProblem);
    showFieldError(w.envError, read.envProblem);
    showFieldError(w.askError, read.askProblem);
    return read;
  };
  return fields;
}

}  // namespace kicklet

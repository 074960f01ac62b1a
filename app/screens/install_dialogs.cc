#include "screens/install_dialogs.h"

#include <algorithm>

#include "screens/dialogs.h"

namespace kicklet {
namespace {

GtkWidget* modalDialog(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = GTK_WIDGET(
      g_object_new(GTK_TYPE_DIALOG, "title", title.c_str(), "use-header-bar", FALSE, nullptr));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  return dialog;
}

GtkWidget* newModal(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = modalDialog(parent, title);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  return dialog;
}

GtkWidget* contentArea(GtkWidget* dialog) {
  return gtk_dialog_get_content_area(GTK_DIALOG(dialog));
}

GtkWidget* addText(GtkWidget* dialog, const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk::setMargins(label, 20, 20, 16, 12);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), label, TRUE, TRUE, 0);
  return label;
}

// Questions and progress dialogs stay until the flow closes them: no close control and
// Escape does nothing.
void keepOpen(GtkWidget* dialog) {
  gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  gtk::connectForever(dialog, "delete-event", [](GdkEvent*) -> gboolean { return TRUE; });
  gtk::connectForever(dialog, "key-press-event", [](GdkEventKey* event) -> gboolean {
    return event->keyval == GDK_KEY_Escape;
  });
}

}  // namespace

Completion<bool> askInstallQuestion(GtkWindow* parent, const std::string& text,
                                    const std::string& confirmLabel) {
  Completion<bool> answer;
  GtkWidget* dialog = newModal(parent, "");
  keepOpen(dialog);
  addText(dialog, text);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Để sau", GTK_RESPONSE_CANCEL);
  gtk::addClass(gtk_dialog_add_button(GTK_DIALOG(dialog), confirmLabel.c_str(), GTK_RESPONSE_OK),
                "suggested-action");
  gtk::connectForever(
      dialog, "response",
      [dialog, answer](gint response) {
        disposeLater(dialog);
        answer.resolve(response == GTK_RESPONSE_OK);
      },
      true);
  gtk_widget_show_all(dialog);
  return answer;
}

gtk::Owned<> showInstallProgress(GtkWindow* parent) {
  gtk::Owned<> dialog(modalDialog(parent, ""));
  keepOpen(dialog);
  GtkWidget* row = gtk::box(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk::setMargins(row, 20, 20, 16, 16);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk::label("Đang cài đặt và mở Kicko..."), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  return dialog;
}

UpdateProgressDialog::UpdateProgressDialog(GtkWindow* parent)
    : dialog_(modalDialog(parent, "Cập nhật Kicko")) {
  keepOpen(dialog_);
  GtkWidget* box = gtk::box(GTK_ORIENTATION_VERTICAL, 10);
  gtk::setMargins(box, 20, 20, 16, 16);
  status_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(status_), 56);
  bar_ = gtk_progress_bar_new();
  gtk_widget_set_size_request(bar_, 360, -1);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog_)), box, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog_);
}

// The pulse stops before the dialog and its bar go (members go in reverse order).
UpdateProgressDialog::~UpdateProgressDialog() = default;

void UpdateProgressDialog::setProgress(const std::string& status, std::optional<double> fraction) {
  gtk_label_set_text(GTK_LABEL(status_), status.c_str());
  if (fraction) {
    pulse_.stop();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), std::clamp(*fraction, 0.0, 1.0));
  } else if (!pulse_.active()) {
    pulse_.every(std::chrono::milliseconds(100),
                 [this] { gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_)); });
  }
}

std::string UpdateProgressDialog::status() const { return gtk_label_get_text(GTK_LABEL(status_)); }

Completion<bool> showInstallError(GtkWindow* parent, const std::string& step,
                                  const std::string& error) {
  Completion<bool> closed;
  GtkWidget* dialog = newModal(parent, "Lỗi cài đặt hoặc khởi chạy");
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  GtkWidget* text = gtk_label_new((step + "\n\n" + error).c_str());
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_yalign(GTK_LABEL(text), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 64);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 360);
  gtk::setMargins(scroller, 20, 20, 16, 12);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  gtk_box_pack_start(GTK_BOX(contentArea(dialog)), scroller, TRUE, TRUE, 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng", GTK_RESPONSE_CLOSE);
  gtk::connectForever(
      dialog, "response",
      [dialog, closed](gint) {
        disposeLater(dialog);
        closed.resolve(true);
      },
      true);
  gtk_widget_show_all(dialog);
  return closed;
}

}  // namespace kicklet

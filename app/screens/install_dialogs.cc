#include "screens/install_dialogs.h"

#include <algorithm>

#include "screens/dialogs.h"

namespace kicklet {
namespace {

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
  GtkWidget* dialog = newModalDialog(parent, "");
  keepOpen(dialog);
  addQuestion(dialogBody(dialog), text);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Để sau", GTK_RESPONSE_CANCEL);
  gtk::addClass(gtk_dialog_add_button(GTK_DIALOG(dialog), confirmLabel.c_str(), GTK_RESPONSE_OK),
                "suggested-action");
  // Nothing is copied or replaced on a stray Enter.
  return answerYesNo(dialog);
}

Completion<std::optional<bool>> askUninstallQuestion(GtkWindow* parent) {
  GtkWidget* dialog = newModalDialog(parent, "Gỡ cài đặt Kicklet");
  GtkWidget* body = dialogBody(dialog);
  addQuestion(body,
              "Gỡ Kicklet khỏi ~/.apps/ostrel.kxl? Lối tắt trong menu, loại tệp .kxl và lệnh "
              "kicklet cũng được gỡ.");
  GtkWidget* everything = gtk_check_button_new_with_label("Xóa cả lịch sử và cài đặt");
  gtk_box_pack_start(GTK_BOX(body), everything, FALSE, FALSE, 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Hủy", GTK_RESPONSE_CANCEL);
  gtk::addClass(gtk_dialog_add_button(GTK_DIALOG(dialog), "Gỡ cài đặt", GTK_RESPONSE_OK),
                "destructive-action");
  Completion<std::optional<bool>> answer;
  gtk::connectForever(
      dialog, "response",
      [dialog, everything, answer](gint response) {
        const bool all = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(everything));
        disposeLater(dialog);
        answer.resolve(response == GTK_RESPONSE_OK ? std::optional<bool>(all) : std::nullopt);
      },
      true);
  gtk_widget_show_all(dialog);
  // Nothing is removed on a stray Enter.
  focusResponse(dialog, GTK_RESPONSE_CANCEL);
  return answer;
}

gtk::Owned<> showInstallProgress(GtkWindow* parent) {
  gtk::Owned<> dialog(newModalDialog(parent, ""));
  keepOpen(dialog);
  GtkWidget* row = gtk::box(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk::label("Đang cài đặt và mở Kicko..."), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(dialogBody(dialog)), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  return dialog;
}

UpdateProgressDialog::UpdateProgressDialog(GtkWindow* parent, std::function<void()> onCancel)
    : _dialog(newModalDialog(parent, "Cập nhật Kicko")) {
  // Neither Escape nor the window's close control stops a download; only the button does.
  keepOpen(_dialog);
  GtkWidget* body = dialogBody(_dialog);
  _status = addText(body, "");
  _bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(body), _bar, FALSE, FALSE, 0);
  gtk_dialog_add_button(GTK_DIALOG(_dialog.get()), "Hủy", GTK_RESPONSE_CANCEL);
  // The page closes the dialog once the work has stopped; until then the button is spent.
  gtk::connectForever(
      _dialog, "response", [dialog = _dialog.get(), onCancel = std::move(onCancel)](gint response) {
        if (response != GTK_RESPONSE_CANCEL) return;
        gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, FALSE);
        if (onCancel) onCancel();
      });
  gtk_widget_show_all(_dialog);
  focusResponse(_dialog, GTK_RESPONSE_CANCEL);
}

// The pulse stops before the dialog and its bar go (members go in reverse order).
UpdateProgressDialog::~UpdateProgressDialog() = default;

void UpdateProgressDialog::setProgress(const std::string& status, std::optional<double> fraction) {
  gtk_label_set_text(GTK_LABEL(_status), status.c_str());
  if (fraction) {
    _pulse.stop();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(_bar), std::clamp(*fraction, 0.0, 1.0));
  } else if (!_pulse.active()) {
    _pulse.every(std::chrono::milliseconds(100),
                 [this] { gtk_progress_bar_pulse(GTK_PROGRESS_BAR(_bar)); });
  }
}

std::string UpdateProgressDialog::status() const { return gtk_label_get_text(GTK_LABEL(_status)); }

Completion<bool> showInstallError(GtkWindow* parent, const std::string& step,
                                  const std::string& error) {
  Completion<bool> closed;
  GtkWidget* dialog = newModalDialog(parent, "Lỗi cài đặt hoặc khởi chạy");
  // A long error can be read in a larger window.
  gtk_window_set_resizable(GTK_WINDOW(dialog), TRUE);
  GtkWidget* text = wrappingText(step + "\n\n" + error);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 64);
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  GtkWidget* scroller = fittedScroller(text, 360);
  gtk_box_pack_start(GTK_BOX(dialogBody(dialog)), scroller, TRUE, TRUE, 0);
  fitScroller(scroller);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng", GTK_RESPONSE_CLOSE);
  dismissOnClickOutside(dialog);
  gtk::connectForever(
      dialog, "response",
      [dialog, closed](gint) {
        disposeLater(dialog);
        closed.resolve(true);
      },
      true);
  gtk_widget_show_all(dialog);
  focusResponse(dialog, GTK_RESPONSE_CLOSE);
  return closed;
}

}  // namespace kicklet

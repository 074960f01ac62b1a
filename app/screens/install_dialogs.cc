#include "screens/install_dialogs.h"

#include "screens/dialogs.h"

namespace kicklet {
namespace {

Gtk::Dialog* newModal(Gtk::Window& parent, const std::string& title) {
  auto* dialog = new Gtk::Dialog(title, parent, true);
  dialog->set_transient_for(parent);
  dialog->set_resizable(false);
  return dialog;
}

Gtk::Label* addText(Gtk::Dialog& dialog, const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_line_wrap(true);
  label->set_max_width_chars(56);
  label->set_xalign(0);
  label->set_margin_start(20);
  label->set_margin_end(20);
  label->set_margin_top(16);
  label->set_margin_bottom(12);
  dialog.get_content_area()->pack_start(*label, true, true);
  return label;
}

// Questions and progress dialogs stay until the flow closes them: no close control and
// Escape does nothing.
void keepOpen(Gtk::Dialog& dialog) {
  dialog.set_deletable(false);
  dialog.signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
  dialog.signal_key_press_event().connect(
      [](GdkEventKey* event) { return event->keyval == GDK_KEY_Escape; }, false);
}

}  // namespace

Completion<bool> askInstallQuestion(Gtk::Window& parent, const std::string& text,
                                    const std::string& confirmLabel) {
  Completion<bool> answer;
  Gtk::Dialog* dialog = newModal(parent, "");
  keepOpen(*dialog);
  addText(*dialog, text);
  dialog->add_button("Để sau", Gtk::RESPONSE_CANCEL);
  dialog->add_button(confirmLabel, Gtk::RESPONSE_OK)
      ->get_style_context()
      ->add_class("suggested-action");
  dialog->signal_response().connect([dialog, answer](int response) {
    disposeLater(dialog);
    answer.resolve(response == Gtk::RESPONSE_OK);
  });
  dialog->show_all();
  return answer;
}

std::unique_ptr<Gtk::Dialog> showInstallProgress(Gtk::Window& parent) {
  auto dialog = std::make_unique<Gtk::Dialog>("", parent, true);
  dialog->set_transient_for(parent);
  keepOpen(*dialog);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_margin_start(20);
  row->set_margin_end(20);
  row->set_margin_top(16);
  row->set_margin_bottom(16);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->start();
  row->pack_start(*spinner, false, false);
  row->pack_start(*Gtk::make_managed<Gtk::Label>("Đang cài đặt và mở Kicko..."), false, false);
  dialog->get_content_area()->pack_start(*row, true, true);
  dialog->show_all();
  return dialog;
}

UpdateProgressDialog::UpdateProgressDialog(Gtk::Window& parent)
    : Gtk::Dialog("Cập nhật Kicko", parent, true) {
  set_transient_for(parent);
  keepOpen(*this);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  box->set_margin_start(20);
  box->set_margin_end(20);
  box->set_margin_top(16);
  box->set_margin_bottom(16);
  status_.set_xalign(0);
  status_.set_line_wrap(true);
  status_.set_max_width_chars(56);
  bar_.set_size_request(360, -1);
  box->pack_start(status_, false, false);
  box->pack_start(bar_, false, false);
  get_content_area()->pack_start(*box, true, true);
  show_all();
}

void UpdateProgressDialog::setProgress(const std::string& status, std::optional<double> fraction) {
  status_.set_text(status);
  if (fraction) {
    pulse_.stop();
    bar_.set_fraction(std::clamp(*fraction, 0.0, 1.0));
  } else if (!pulse_.active()) {
    pulse_.every(std::chrono::milliseconds(100), [this] { bar_.pulse(); });
  }
}

Completion<bool> showInstallError(Gtk::Window& parent, const std::string& step,
                                  const std::string& error) {
  Completion<bool> closed;
  Gtk::Dialog* dialog = newModal(parent, "Lỗi cài đặt hoặc khởi chạy");
  dialog->set_resizable(true);
  auto* text = Gtk::make_managed<Gtk::Label>(step + "\n\n" + error);
  text->set_selectable(true);
  text->set_line_wrap(true);
  text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text->set_xalign(0);
  text->set_yalign(0);
  text->set_max_width_chars(64);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(360);
  scroller->set_margin_start(20);
  scroller->set_margin_end(20);
  scroller->set_margin_top(16);
  scroller->set_margin_bottom(12);
  scroller->add(*text);
  dialog->get_content_area()->pack_start(*scroller, true, true);
  dialog->add_button("Đóng", Gtk::RESPONSE_CLOSE);
  dialog->signal_response().connect([dialog, closed](int) {
    disposeLater(dialog);
    closed.resolve(true);
  });
  dialog->show_all();
  return closed;
}

}  // namespace kicklet

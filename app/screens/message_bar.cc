#include "screens/message_bar.h"

namespace kicklet {

MessageBar::MessageBar() {
  set_halign(Gtk::ALIGN_FILL);
  set_valign(Gtk::ALIGN_END);
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  label_.set_line_wrap(true);
  label_.set_xalign(0);
  label_.get_style_context()->add_class("message-bar");
  add(label_);
  label_.show();
  set_no_show_all(false);
}

void MessageBar::show(const std::string& text) {
  label_.set_text(text);
  Gtk::Revealer::show();
  set_reveal_child(true);
  hideTimer_.once(std::chrono::seconds(4), [this] { set_reveal_child(false); });
}

}  // namespace kicklet

#include "screens/message_bar.h"

namespace kicklet {

MessageBar::MessageBar() : revealer_(gtk_revealer_new()) {
  gtk_widget_set_halign(revealer_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(revealer_, GTK_ALIGN_END);
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer_.get()),
                                   GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  label_ = gtk::label("", "message-bar");
  gtk::wrapAnywhere(label_);
  gtk_label_set_xalign(GTK_LABEL(label_), 0);
  gtk_container_add(GTK_CONTAINER(revealer_.get()), label_);
  gtk_widget_show(label_);
  gtk_widget_set_no_show_all(revealer_, FALSE);
}

void MessageBar::show(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  gtk_widget_show(revealer_);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_.get()), TRUE);
  hideTimer_.once(std::chrono::seconds(4),
                  [this] { gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_.get()), FALSE); });
}

std::string MessageBar::text() const { return gtk_label_get_text(GTK_LABEL(label_)); }

}  // namespace kicklet

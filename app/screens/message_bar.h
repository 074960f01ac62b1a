#pragma once

#include <gtkmm.h>

#include <string>

#include "support/main_loop.h"

namespace kicklet {

// The transient bar at the bottom of the window: one text for 4 seconds, then gone.
class MessageBar : public Gtk::Revealer {
 public:
  MessageBar();
  void show(const std::string& text);
  std::string text() const { return label_.get_text(); }

 private:
  Gtk::Label label_;
  Timer hideTimer_;  // goes with the bar
};

}  // namespace kicklet

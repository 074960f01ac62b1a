#pragma once

#include <gtkmm.h>

#include <string>

namespace kicklet {

// The transient bar at the bottom of the window: one text for 4 seconds, then gone.
class MessageBar : public Gtk::Revealer {
 public:
  MessageBar();
  ~MessageBar() override;
  void show(const std::string& text);
  std::string text() const { return label_.get_text(); }

 private:
  Gtk::Label label_;
  sigc::connection hideTimer_;
};

}  // namespace kicklet

#pragma once

#include <gtk/gtk.h>

#include <string>

#include "screens/gtk_layer.h"
#include "support/main_loop.h"

namespace kicklet {

// The transient bar at the bottom of the window: one text for 4 seconds, then gone.
class MessageBar {
 public:
  MessageBar();
  GtkWidget* widget() const { return revealer_; }
  void show(const std::string& text);
  std::string text() const;

 private:
  gtk::Owned<> revealer_;
  GtkWidget* label_ = nullptr;
  Timer hideTimer_;  // goes with the bar
};

}  // namespace kicklet

#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "kicklet_page.h"

namespace kicklet {

// The application root: the look (deep-purple accent, the desktop's light or dark mode) and
// the home page.
class MyApp {
 public:
  MyApp(Gtk::Container& host, std::optional<std::string> initialPath);
  KickletPage& page() { return *page_; }

 private:
  void applyTheme();
  std::optional<std::string> initialPath_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  Glib::RefPtr<Gio::Settings> desktopInterface_;
  std::unique_ptr<KickletPage> page_;
};

// The style sheet of the whole application.
extern const char* const kAppStyleSheet;

}  // namespace kicklet

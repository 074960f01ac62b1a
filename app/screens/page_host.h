#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "screens/page_screens.h"

namespace kicklet {

// What the screens need from the page that holds them: full pages over the main page, the
// message bar, and the blocking operations they run through the page.
class PageHost : public PageServices {
 public:
  virtual void pushPage(std::unique_ptr<Gtk::Widget> page) = 0;
  virtual void popPage() = 0;
  virtual void showMessage(const std::string& text) = 0;
};

// The top bar of a full page: a back control and a title.
Gtk::Box* makePageTopBar(PageHost& host, const std::string& title);

}  // namespace kicklet

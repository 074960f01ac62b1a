#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "screens/page_screens.h"

namespace kicklet {

// A full page slid over the main page: an object that owns its widget.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual GtkWidget* widget() const = 0;
};

// What the screens need from the page that holds them: full pages over the main page, the
// message bar, the blocking operations they run through the page, and the page's actions.
class PageHost : public PageServices {
 public:
  virtual PageActions& actions() = 0;
  virtual void pushPage(std::unique_ptr<Screen> page) = 0;
  virtual void popPage() = 0;
  virtual void showMessage(const std::string& text) = 0;
  // F6: the focus moves between the main view and the runs panel, when it shows.
  virtual void focusNextPane() {}
};

// The top bar of a full page (floating): a back control and a title.
GtkWidget* makePageTopBar(PageHost& host, const std::string& title);

}  // namespace kicklet

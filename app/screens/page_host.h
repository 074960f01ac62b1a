#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kicklet_database/store.h"
#include "linux_install/update_offer.h"
#include "support/main_loop.h"

namespace kicklet {

// The version the running bundle states and the update offered, if any.
using Information = std::pair<std::optional<std::string>, std::optional<UpdateOffer>>;

// What the screens need from the page that holds them: full pages over the main page, the
// message bar, and the blocking operations they run (off the UI thread, in the page's order).
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void pushPage(std::unique_ptr<Gtk::Widget> page) = 0;
  virtual void popPage() = 0;
  virtual void showMessage(const std::string& text) = 0;
  virtual Task<std::vector<AppSetting>> readSettings() = 0;
  virtual Task<> saveSetting(AppSetting setting, bool enabled) = 0;
  virtual Task<Information> loadInformation() = 0;
};

// The top bar of a full page: a back control and a title.
Gtk::Box* makePageTopBar(PageHost& host, const std::string& title);

}  // namespace kicklet

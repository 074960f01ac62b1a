#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "screens/page_host.h"

namespace kicklet {

// "Thông tin": the name, the running version and a fresh update check, with a button that
// starts the main page's update flow.
class InformationPage : public Gtk::Box {
 public:
  InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate);
  ~InformationPage() override;

 private:
  Task<> _loadInformation();
  Task<> _install(UpdateOffer offer);
  void render();

  PageHost& host_;
  std::function<Task<>(UpdateOffer)> onInstallUpdate_;
  std::stop_token stop() const { return cancellation_.token(); }
  Cancellation cancellation_;
  bool loaded_ = false;
  std::optional<Information> _information;  // none when the check failed
  bool _installing = false;
  Gtk::Label version_;
  Gtk::Label status_;
  Gtk::Button installButton_;
};

}  // namespace kicklet

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "screens/gtk_layer.h"
#include "screens/page_host.h"

namespace kicklet {

// "Thông tin": the name, the running version and a fresh update check, with a button that
// starts the main page's update flow.
class InformationPage : public Screen {
 public:
  InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate);
  ~InformationPage() override;

  GtkWidget* widget() const override { return root_; }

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
  gtk::Owned<> root_;
  GtkWidget* version_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* installButton_ = nullptr;
  gtk::Connections signals_;
};

}  // namespace kicklet

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "screens/gtk_layer.h"
#include "screens/page_host.h"

namespace kicklet {

// "Thông tin": the name, the running version and a fresh update check, with a button that
// starts the main page's update flow; for the copy installed in the home folder, a button
// that uninstalls it; for a packaged copy, no check.
class InformationPage : public Screen {
 public:
  InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate);
  ~InformationPage() override;

  GtkWidget* widget() const override { return _root; }

 private:
  Task<> _loadInformation();
  Task<> _install(UpdateOffer offer);
  void render();

  PageHost& _host;
  std::function<Task<>(UpdateOffer)> _onInstallUpdate;
  std::stop_token stop() const { return _cancellation.token(); }
  Cancellation _cancellation;
  bool _loaded = false;
  std::optional<Information> _information;  // none when the check failed
  bool _installing = false;
  gtk::Owned<> _root;
  GtkWidget* _version = nullptr;
  GtkWidget* _status = nullptr;
  GtkWidget* _installButton = nullptr;
  GtkWidget* _uninstallButton = nullptr;  // only in the copy installed in the home folder
  gtk::Connections _signals;
};

}  // namespace kicklet

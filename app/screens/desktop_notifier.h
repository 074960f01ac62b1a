#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "screens/gtk_layer.h"

namespace kicklet {

// Desktop notifications through the freedesktop notification service on the session bus.
// GNotification would need a unique application, and every start of Kicklet is a process of
// its own. Without a service nothing shows; a diagnostic line says why.
class DesktopNotifier {
 public:
  // `onActivated` runs when the user clicks one of our notifications; it gets the activation
  // token the service sent with the click, if any (Wayland), else "".
  DesktopNotifier(std::string iconPath, std::function<void(const std::string&)> onActivated);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Sends without waiting; the bus is reached on first use.
  void notify(const std::string& title, const std::string& body);

 private:
  static void busReady(GObject* source, GAsyncResult* result, gpointer self);
  static void notifyDone(GObject* source, GAsyncResult* result, gpointer self);
  static void signalled(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* signal, GVariant* parameters,
                        gpointer self);
  void send(const std::string& title, const std::string& body);

  std::string iconPath_;
  std::function<void(const std::string&)> onActivated_;
  gtk::Ref<GCancellable> cancellable_;
  gtk::Ref<GDBusConnection> bus_;
  bool connecting_ = false;
  std::vector<std::pair<std::string, std::string>> waiting_;  // sent once the bus is there
  guint subscription_ = 0;
  std::deque<std::uint32_t> sent_;  // our latest notifications
  std::string activationToken_;
};

}  // namespace kicklet

#include "screens/desktop_notifier.h"

#include <algorithm>

#include "support/diagnostics.h"

namespace kicklet {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Clicks are matched against this many of our latest notifications.
constexpr std::size_t kRemembered = 16;

bool wasCancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string iconPath,
                                 std::function<void(const std::string&)> onActivated)
    : iconPath_(std::move(iconPath)),
      onActivated_(std::move(onActivated)),
      cancellable_(gtk::Ref<GCancellable>::adopt(g_cancellable_new())) {}

DesktopNotifier::~DesktopNotifier() {
  // Pending calls end as cancelled and do not touch this object.
  g_cancellable_cancel(cancellable_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

void DesktopNotifier::notify(const std::string& title, const std::string& body) {
  if (bus_) {
    send(title, body);
    return;
  }
  waiting_.emplace_back(title, body);
  if (connecting_) return;
  connecting_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &DesktopNotifier::busReady, this);
}

// Main thread, from the main context.
void DesktopNotifier::busReady(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (wasCancelled(error)) return;
  auto* self = static_cast<DesktopNotifier*>(data);
  self->connecting_ = false;
  if (bus == nullptr) {
    writeDiagnostic("Could not send notification: ", error != nullptr ? error->message : "");
    self->waiting_.clear();
    return;
  }
  self->bus_ = gtk::Ref<GDBusConnection>::adopt(bus);
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopNotifier::signalled, self, nullptr);
  try {
    for (const auto& [title, body] : std::exchange(self->waiting_, {})) self->send(title, body);
  } catch (...) {
    writeDiagnostic("Could not send notification: ", describe(std::current_exception()));
  }
}

void DesktopNotifier::send(const std::string& title, const std::string& body) {
  std::string icon;
  if (!iconPath_.empty() && g_file_test(iconPath_.c_str(), G_FILE_TEST_IS_REGULAR)) {
    g_autofree char* uri = g_filename_to_uri(iconPath_.c_str(), nullptr, nullptr);
    if (uri != nullptr) icon = uri;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself; its label is rarely shown.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Kicklet");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", "Kicklet", 0u, icon.c_str(),
                                       title.c_str(), body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         &DesktopNotifier::notifyDone, this);
}

void DesktopNotifier::notifyDone(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (wasCancelled(error)) return;
  if (reply == nullptr) {
    // No notification service on this desktop: nothing shows, and that is all.
    writeDiagnostic("Could not send notification: ", error != nullptr ? error->message : "");
    return;
  }
  auto* self = static_cast<DesktopNotifier*>(data);
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  try {
    self->sent_.push_back(id);
    if (self->sent_.size() > kRemembered) self->sent_.pop_front();
  } catch (...) {
    writeDiagnostic("Could not send notification: ", describe(std::current_exception()));
  }
}

void DesktopNotifier::signalled(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifier*>(data);
  const auto ours = [self](guint32 id) {
    return std::find(self->sent_.begin(), self->sent_.end(), id) != self->sent_.end();
  };
  guint32 id = 0;
  const char* text = nullptr;
  // The service may send a token first, which lets a Wayland compositor raise the window.
  if (g_strcmp0(signal, "ActivationToken") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (ours(id)) self->activationToken_.assign(text);
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    return;
  }
  g_variant_get(parameters, "(u&s)", &id, &text);
  if (!ours(id) || g_strcmp0(text, "default") != 0) return;
  const std::string token = std::exchange(self->activationToken_, {});
  try {
    if (self->onActivated_) self->onActivated_(token);
  } catch (...) {
    writeDiagnostic("Could not raise the window: ", describe(std::current_exception()));
  }
}

}  // namespace kicklet

#include "platform/desktop_notifications.hpp"

#include <mutex>

#include "util/logging.hpp"

namespace tessellon::platform {
DesktopNotifier::~DesktopNotifier() {
  if (bus_) g_object_unref(bus_);
}

bool DesktopNotifier::notify(const std::string& title, const std::optional<std::string>& body) {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(bus_mu_);
    if (!bus_) {
      GError* error = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!bus_) {
        logging::get("tessellon_desktop_lib::shell::notice")
            ->warn("no session bus for desktop notifications: {}",
                   error ? error->message : "unknown");
        if (error) g_error_free(error);
        return false;
      }
    }
    bus = bus_;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(),
                                 body ? body->c_str() : "", &actions, &hints, -1);
  // Sent by GDBus's own worker; the reply is not read.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace tessellon::platform

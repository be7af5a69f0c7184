#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications service. A send
// is not awaited and not retried: a desktop without the service simply shows nothing.

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>

namespace tessellon::platform {

class DesktopNotifier {
 public:
  explicit DesktopNotifier(std::string app_name = "Tessellon") : app_name_(std::move(app_name)) {}
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // From any thread. False when the session bus could not be reached.
  bool notify(const std::string& title, const std::optional<std::string>& body);

 private:
  std::string app_name_;
  std::mutex bus_mu_;
  GDBusConnection* bus_ = nullptr;  // taken on the first send, under bus_mu_
};

}  // namespace tessellon::platform

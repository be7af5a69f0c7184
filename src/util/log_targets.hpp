#pragma once
// Log targets, one accessor each, shared by the files that write to them: a file names its
// target here instead of keeping a helper of its own (which would clash in a unity batch).

#include "util/logging.hpp"

namespace tessellon::logs {

inline auto menu() {
  return logging::get("tessellon_desktop_lib::menu");
}
inline auto platform_downloads() {
  return logging::get("tessellon_desktop_lib::platform::downloads");
}
inline auto platform_windows() {
  return logging::get("tessellon_desktop_lib::platform::windows");
}
inline auto shell() {
  return logging::get("tessellon_desktop_lib::shell");
}
inline auto shell_auth() {
  return logging::get("tessellon_desktop_lib::shell::auth");
}
inline auto shell_boot() {
  return logging::get("tessellon_desktop_lib::shell::boot");
}
inline auto shell_connections() {
  return logging::get("tessellon_desktop_lib::shell::connections");
}
inline auto shell_folder() {
  return logging::get("tessellon_desktop_lib::shell::folder");
}
inline auto shell_inbox_alerts() {
  return logging::get("tessellon_desktop_lib::shell::inbox_alerts");
}
inline auto shell_notice() {
  return logging::get("tessellon_desktop_lib::shell::notice");
}
inline auto shell_tracking() {
  return logging::get("tessellon_desktop_lib::shell::tracking");
}
inline auto shell_updates() {
  return logging::get("tessellon_desktop_lib::shell::updates");
}
inline auto shell_watchdog() {
  return logging::get("tessellon_desktop_lib::shell::watchdog");
}
inline auto telemetry() {
  return logging::get("tessellon_desktop_lib::telemetry");
}

}  // namespace tessellon::logs

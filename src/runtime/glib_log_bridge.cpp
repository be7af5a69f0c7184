/*
 * Installs a process-wide GLib log writer that turns structured records into spdlog ones. The
 * level bits pick the severity first, so a quieter record returns before its fields are read. The
 * text fields then give the logger's name and the message, and a known noisy record is lowered to
 * debug.
 */
#include "runtime/glib_log_bridge.hpp"

#include <glib.h>

#include <mutex>
#include <string>

#include "runtime/glib_log_quiet.hpp"
#include "util/logging.hpp"

namespace tessellon {
namespace {

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                              gpointer) {
  spdlog::level::level_enum lvl;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    lvl = spdlog::level::err;
  } else if (level & G_LOG_LEVEL_WARNING) {
    lvl = spdlog::level::warn;
  } else {
    // Reported as handled, which tells GLib that the record needs no other output.
    return G_LOG_WRITER_HANDLED;
  }
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    // GLib marks a null-terminated string with length -1; a length of 0 or more is a byte count,
    // and such a value may lack the terminator that the assignments below rely on.
    if (fields[i].length >= 0) continue;  // binary fields are not text
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (is_quieted_glib_record(domain, message)) lvl = spdlog::level::debug;
  logging::get("tessellon_desktop_lib::platform::" + domain)->log(lvl, "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
  // GLib ends the process when the writer is set a second time.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_record, nullptr, nullptr); });
}

}  // namespace tessellon

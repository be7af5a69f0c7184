#pragma once
// Routes GLib's log records (GLib, GTK, WebKit and the rest of the stack) into our logging at
// warn and above; quieter records are dropped, and so are the known ones of
// runtime/glib_log_quiet.hpp while their source is open.

namespace tessellon {

void route_glib_logs();

}  // namespace tessellon

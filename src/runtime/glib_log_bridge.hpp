#pragma once
// Routes GLib's log records (GLib, GTK, WebKit and the rest of the stack) into our logging at
// warn and above; quieter records are dropped.

namespace tessellon {

void route_glib_logs();

}  // namespace tessellon

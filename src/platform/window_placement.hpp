#pragma once
// Restoring a kept window state onto a GTK window before it is shown, and reading it back.

#include <gtk/gtk.h>

#include "desktop/window_state.hpp"
#include "shell/notice/notice_rules.hpp"

namespace tessellon::platform {

// Size, decorations, maximised and full screen; the position only when it lands on a screen
// that is there. True when the position was restored (the caller then does not centre).
bool apply_window_state(GtkWindow* window, const desktop::WindowState& state);

// The window's size and position now, for a window that is neither maximised nor full screen.
void read_normal_geometry(GtkWindow* window, desktop::WindowState& state);

// The window's outer rectangle (frame included once it is realised) in logical pixels.
shell::WindowRect outer_rect(GtkWindow* window);

}  // namespace tessellon::platform

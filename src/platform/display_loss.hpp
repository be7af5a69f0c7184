#pragma once
// The X display's connection breaking. GDK would end the process on the spot, without the exit
// work; `end` runs instead, on the main thread inside Xlib, and must end the process itself
// (without touching the display). Should it return, or the display be touched again meanwhile,
// the process ends with 1 at once.

#include <functional>

namespace tessellon::platform {

// Main thread, once GTK has opened its display.
void on_display_lost(std::function<void()> end);

}  // namespace tessellon::platform

#include "platform/repaint_workaround.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/logging.hpp"

namespace tessellon::platform {
namespace {

constexpr const char* kRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// A GPU render node this process may use.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD") &&
        ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the X server takes GPU buffers from its clients; true when there is no X display to
// ask (then GTK does not start either).
bool display_takes_gpu_buffers() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return true;
  int opcode = 0;
  int event = 0;
  int error = 0;
  const bool dri3 = XQueryExtension(display, "DRI3", &opcode, &event, &error) != 0;
  XCloseDisplay(display);
  return dri3;
}

}  // namespace

void apply_repaint_workaround() {
  if (std::getenv(kRendererSwitch) != nullptr) return;
  if (has_render_node() && display_takes_gpu_buffers()) return;
  ::setenv(kRendererSwitch, "1", 0);
  logging::get("tessellon_desktop_lib::platform")
      ->info("no GPU buffers on this display: pages use WebKit's older renderer");
}

}  // namespace tessellon::platform

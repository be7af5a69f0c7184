#include "platform/repaint_workaround.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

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

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Whether the X server takes GPU buffers from its clients.
bool takes_gpu_buffers(Display* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(display, "DRI3", &opcode, &event, &error) != 0;
}

}  // namespace

bool apply_repaint_workaround() {
  if (std::getenv(kRendererSwitch) != nullptr) return false;
  // Without an X display there is no page to paint (GTK does not start either): nothing to choose.
  const DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return false;
  if (has_render_node() && takes_gpu_buffers(display.get())) return false;
  ::setenv(kRendererSwitch, "1", 0);
  return true;
}

}  // namespace tessellon::platform

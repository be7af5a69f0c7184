/*
 * Passes a broken X connection to the registered function through Xlib's process-wide I/O error
 * handler.
 */
#include "platform/display_loss.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "runtime/c_edge.hpp"

namespace tessellon::platform {
namespace {

std::function<void()>& display_lost_end() {
  static auto* end = new std::function<void()>();  // never destroyed: Xlib may call at exit
  return *end;
}

int display_lost(Display*) {
  // Set on first entry, so a nested call made while that function runs skips it and reaches _exit
  // directly.
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true) && display_lost_end()) {
    guard_c_edge("ending without the display", [] { display_lost_end()(); });
  }
  ::_exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> end) {
  display_lost_end() = std::move(end);
  XSetIOErrorHandler(display_lost);
}

}  // namespace tessellon::platform

// Reaching `main` through the window host.

#include "shell/navigation/main_window.hpp"

#include "shell/navigation/navigation_host.hpp"

namespace tessellon::shell {

WindowHost* window_host(Shell& shell) {
  return dynamic_cast<WindowHost*>(shell.app.pages.get());
}

void bring_main_forward(Shell& shell) {
  if (WindowHost* host = window_host(shell)) host->present("main");
}

}  // namespace tessellon::shell

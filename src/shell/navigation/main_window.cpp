// Reaching `main` through the window host.

#include "shell/navigation/main_window.hpp"

#include "shell/navigation/navigation_host.hpp"

namespace tessellon::shell {

// Null when there are no pages or they are not a `WindowHost`, so callers must check before use.
WindowHost* window_host(Shell& shell) {
  return dynamic_cast<WindowHost*>(shell.app.pages.get());
}

void bring_main_forward(Shell& shell) {
  if (WindowHost* host = window_host(shell)) host->present("main");
}

// The error made here covers only a missing host; an unknown `label` is left to `evaluate_script`
// to report.
std::expected<void, std::string> eval_in_webview(Shell& shell, std::string_view label,
                                                 std::string script) {
  WindowHost* host = window_host(shell);
  if (host == nullptr) return std::unexpected(std::string("there are no windows"));
  return host->evaluate_script(label, std::move(script));
}

}  // namespace tessellon::shell

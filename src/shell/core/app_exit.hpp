#pragma once
// Asking the application to end. The exit work itself runs once, on the main thread, when the
// application delivers its exit events.

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Asks the application to end with `code`; callable from any thread. Without an application
// (tests) it only logs.
void request_app_exit(Shell& shell, int code);

// Asks the application to end, then to run `program` in its place with the arguments it was
// started with. Without an application (tests) it only logs.
void request_app_restart(Shell& shell, const std::filesystem::path& program);

}  // namespace tessellon::shell

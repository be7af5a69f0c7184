#pragma once
// What the app does when its windows gain or lose focus, move, or are closed.

#include <string_view>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Feeds the focus clock; `main` gaining focus is the moment to catch up.
void on_window_focus(const ShellRef& shell, std::string_view label, bool gained);
// Closing `main` ends the app with exit code 0; closing another window only closes it.
void on_window_close_requested(const ShellRef& shell, std::string_view label);
// `main` moved or changed size: the notice follows it.
void on_main_moved(const ShellRef& shell);

}  // namespace tessellon::shell

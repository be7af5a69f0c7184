#pragma once
// What the app does when its windows gain or lose focus, move, or are closed.

#include <string_view>

#include "shell/shell.hpp"

namespace tessellon::shell {

// Feeds the focus clock; `main` gaining focus is the moment to catch up.
void on_window_focus(const ShellRef& shell, std::string_view label, bool gained);
// `main` moved or changed size: the notice follows it.
void on_main_moved(const ShellRef& shell);

}  // namespace tessellon::shell

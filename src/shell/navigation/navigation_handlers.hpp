#pragma once
// What `main` and the settings window do when a page loads, follows a link or asks for a new
// window. Called on the main thread from the web views' callbacks: they decide, update the
// shared state and start tasks; nothing here waits.

#include <string_view>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

enum class LoadEvent { Started, Finished };

void on_page_load(const ShellRef& shell, std::string_view address, LoadEvent event);
// True lets `main` go to the address.
bool on_navigation(const ShellRef& shell, std::string_view address);
// No new window is ever opened; a workbench or hosted page opens in `main` instead.
void on_new_window(const ShellRef& shell, std::string_view address);
// True lets the settings window go to the address.
bool on_shell_window_navigation(const ShellRef& shell, std::string_view address);

}  // namespace tessellon::shell

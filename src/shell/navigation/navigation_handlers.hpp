#pragma once
// What `main` and the settings window do when a page loads, follows a link or asks for a new
// window. Called on the main thread from the web views' callbacks: they decide, update the
// shared state and start tasks; nothing here waits.

#include <string_view>

#include "shell/core/shell.hpp"
#include "shell/navigation/frame_rules.hpp"

namespace tessellon::shell {

// A load in `main` committed (its address is the page's from here on, before the page runs), or
// finished.
enum class LoadEvent { Committed, Finished };

void on_page_load(const ShellRef& shell, std::string_view address, LoadEvent event);
// The first step of a navigation in `main` (see frame_rules.hpp).
NavigationStep on_navigation(const ShellRef& shell, const NavigationAsk& ask);
// The second step, once the engine tells the frame: true lets the load go on.
bool on_frame_load(const ShellRef& shell, const FrameLoadAsk& ask);
// No new window is ever opened; a workbench or hosted page opens in `main` instead.
// `gesture`: the live gesture of the user's in the page that the request came with, if any.
void on_new_window(const ShellRef& shell, std::string_view address, bool user_gesture,
                   std::optional<std::uint64_t> gesture = std::nullopt);
// The settings window stays on the app's page; a web address it follows goes to the browser.
NavigationStep on_shell_window_navigation(const ShellRef& shell, const NavigationAsk& ask);

}  // namespace tessellon::shell

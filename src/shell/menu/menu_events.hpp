#pragma once
// What an activated menu item does. `on_menu_event` runs on the main thread and never waits:
// the small actions run here, everything that waits is spawned as a task.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/shell.hpp"
#include "shell/menu/menu_dispatch.hpp"
#include "shell/menu/menu_host.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kReportProblemScript =
    "window.dispatchEvent(new CustomEvent('tessellon:report-problem'))";
inline constexpr std::string_view kLogsUnknown =
    "Tessellon doesn\u2019t know where the logs are yet.";

// Carries out the item with `id`; nothing for an unknown id or without a shell.
void on_menu_event(const ShellRef& shell, const std::shared_ptr<MenuHost>& host,
                   std::string_view id);

// The boot phase is ready.
bool shell_ready(Shell& shell);
// Stores the new zoom factor of `main` and applies it to its page. Main thread.
void set_zoom(Shell& shell, MenuHost& host, const menu_action::Zoom& zoom);
// The update's changelog when it is a safe address, else the maker's changelog page.
void open_changelog(Shell& shell);
// Opens the tool's logs folder with the desktop's file opener, made first when it is not there
// yet. A relative path, a file, or no hello yet gives the text to show.
std::expected<void, std::string> open_log_folder(Shell& shell);
// Asks the workbench page in `main` to report a problem; false when `main` shows no workbench
// or its page did not take the script. Main thread.
bool report_issue(Shell& shell);
// Holds the update while agents run, else installs it and restarts.
void restart_into_update(const ShellRef& shell);

}  // namespace tessellon::shell

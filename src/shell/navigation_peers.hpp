#pragma once
// What navigation, links and hand-offs call in the notice window, the account refresh, the
// application menu, the agent dock and the window events. Until those features land, each call
// answers with the least it may: the notice is kept as the current one without a window, the
// account refresh changes nothing.

#include <string>

#include "runtime/task.hpp"
#include "shell/app_link.hpp"
#include "shell/notice_types.hpp"
#include "shell/shell.hpp"

namespace tessellon::shell {

// A plain notice: a title only, no body, no link, no desktop notification.
void show_plain_notice(const ShellRef& shell, std::string title);
// Any note of the app's own, shown the same way.
void show_app_notice(const ShellRef& shell, Notice notice);
// Reads the signed-in organisations again; `force` skips the throttle.
Task<void> refresh_account(ShellRef shell, bool force);
// Spawns the throttled account refresh and returns at once.
void refresh_account_task(const ShellRef& shell);
// Tells the menu and the workbench page the saved connections and the active one.
void publish_connections(const ShellRef& shell);
// Spawns the task that opens the agent dock in the workbench page of `main`: the dock event
// right away and again a second later (agents_commands.cpp).
void open_agent_dock_task(const ShellRef& shell);
// Carries out a connection link. Refuses links from anything but a workbench page in `main`, and
// changes unless This machine's current workbench load sent them with its page key.
Task<void> handle_connection_link_impl(ShellRef shell, AppLink link, LinkSender sender);
inline Task<void> handle_connection_link(ShellRef shell, AppLink link, LinkSender sender) {
  return handle_connection_link_impl(std::move(shell), std::move(link), sender);
}
// Shows, un-minimises and focuses `main`.
void bring_main_forward(Shell& shell);

}  // namespace tessellon::shell

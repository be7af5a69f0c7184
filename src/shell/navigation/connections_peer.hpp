#pragma once
// What the rooms below connections call in them: connecting, the saved list told to the menu and
// the workbench page, and the connection links (connections/).

#include <cstdint>
#include <optional>
#include <string>

#include "cli/tool.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/app_link.hpp"

namespace tessellon::shell {

// Connections to other machines.

// "local" is This machine. A connect is the user's request for `main` unless the app makes it on
// its own (`main_ask::App`: reopening at boot, the way back from the hosted app) or a page asked
// for it without a click (`main_ask::Page`).
Task<void> connect_to(ShellRef shell, std::string connection_id, MainAsk ask = main_ask::User{});
Task<void> retry_last_connection(ShellRef shell, MainAsk ask = main_ask::User{});
Task<void> open_connection_settings(ShellRef shell, MainAsk ask);
Task<void> show_distant_workbench(ShellRef shell, std::optional<std::string> path, MainAsk ask);
Task<void> check_connection(ShellRef shell, std::string connection_id);
// Tells the workbench page in `main` the saved connections and the active one.
void tell_page_connections(const ShellRef& shell);
// `main_page` of "nav", or 255 when the page key marks a page that is no workbench.
std::uint8_t main_page_kind(Shell& shell);
// The current remote connection's id, else the id being connected, else none.
std::optional<std::string> active_connection_id(Shell& shell);

// Tells the menu and the workbench page the saved connections and the active one.
void publish_connections(const ShellRef& shell);
// Carries out a connection link. Refuses links from anything but a workbench page in `main`, and
// changes unless This machine's current workbench load sent them with its page key. The loads it
// leads to carry who asked.
Task<void> handle_connection_link_impl(ShellRef shell, AppLink link, LinkSender sender,
                                       MainAsk ask);
inline Task<void> handle_connection_link(ShellRef shell, AppLink link, LinkSender sender,
                                         MainAsk ask) {
  return handle_connection_link_impl(std::move(shell), std::move(link), sender, ask);
}

}  // namespace tessellon::shell

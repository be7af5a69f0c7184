#pragma once
// The hosted workspace in `main`, signed in through the tool's one-time web link; the hand-off
// again when the hosted app sends `main` to its sign-in page; the way back to the workbench.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/task.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"
#include "telemetry/usage_event.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kDefaultWorkspaceRoute = "/workspace";
inline constexpr auto kWebLinkLimit = std::chrono::seconds(45);

// The hosted workspace through the tool's web link: the user's link, a page's link without a
// click (`main_ask::Page`), or the app's own sign-in again (`main_ask::App`); the last two give
// way to the user's requests.
Task<void> web_link_task_impl(ShellRef shell, std::optional<std::string> organisation,
                              std::optional<std::string> path, bool from_page, MainAsk ask);
inline Task<void> web_link_task(ShellRef shell, std::optional<std::string> organisation,
                                std::optional<std::string> path, bool from_page,
                                MainAsk ask = main_ask::User{}) {
  return web_link_task_impl(std::move(shell), std::move(organisation), std::move(path), from_page,
                            ask);
}

Task<void> web_session_handoff(ShellRef shell, std::uint8_t attempt);
// Spawns the hand-off for the hosted sign-in page: attempt 0 (first), 1 (refused), 2 (no match).
void web_session_handoff_task(const ShellRef& shell, std::uint8_t attempt);

Task<void> show_current_workbench_impl(ShellRef shell, std::optional<telemetry::SpaceVia> via,
                                       MainAsk ask);
// Back to the workbench of the current context; `via` none records nothing. The app's own way
// back asks with `main_ask::App`.
inline Task<void> show_current_workbench(ShellRef shell, std::optional<telemetry::SpaceVia> via,
                                         MainAsk ask = main_ask::User{}) {
  return show_current_workbench_impl(std::move(shell), via, ask);
}

// A connection to another machine is current or being made.
bool has_remote_context(Shell& shell);
std::vector<Organisation> organisations_snapshot(Shell& shell);

}  // namespace tessellon::shell

#pragma once
// Pointing `main` at one of the app's pages or at This machine's workbench, and the way back
// from another machine to this one.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::shell {

// The entry page of This machine's workbench; a route waits until it has loaded.
inline constexpr std::string_view kLocalEntryPage = "/?workbench=local";
inline constexpr auto kHealthProbeLimit = std::chrono::seconds(3);

// Same-origin with one of the app's own origins ("nav", read).
bool is_allowed_origin(Shell& shell, std::string_view address);

// Shows `view` in `main`: only a new page state when the app's page is already there.
void show_shell_page(Shell& shell, View view);

// Drops the connection to another machine (and the attempt to make one), if any.
void switch_to_this_machine(const ShellRef& shell);

// How `load_workbench` reaches the local service; tests put their own in.
struct LocalServiceReach {
  std::function<Task<bool>(std::string origin, std::chrono::milliseconds limit)> probe;
  std::function<Task<std::expected<LocalServiceStarted, LocalServiceFailure>>(ShellRef)> ensure;
};
// The local service as boot reaches it (boot/local_service.cpp).
LocalServiceReach boot_service_reach();

Task<void> load_workbench_via(ShellRef shell, std::optional<std::string> route,
                              LocalServiceReach reach, MainAsk ask = main_ask::User{});
// This machine's workbench in `main`, at `route` when it is a valid workbench route. The app's
// own loads (`main_ask::App`) give way to what the user asked for since they began.
inline Task<void> load_workbench(ShellRef shell, std::optional<std::string> route,
                                 MainAsk ask = main_ask::User{}) {
  LocalServiceReach reach = boot_service_reach();
  return load_workbench_via(std::move(shell), std::move(route), std::move(reach), ask);
}

// `main` with the kind of workbench it shows (This machine's or another's), or none.
std::optional<PageKind> workbench_window(Shell& shell);

// Loads the organisation's workbench, then shows a plain notice with `title`.
void navigate_workbench_task(const ShellRef& shell, std::string title,
                             std::optional<std::string> organisation);
void reload_workbench_task(const ShellRef& shell, std::optional<std::string> route);

}  // namespace tessellon::shell

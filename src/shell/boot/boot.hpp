#pragma once
// One boot attempt: find the tool, check its protocol (updating it when it is too old), adopt
// it, start the local service, then land `main`. `run_boot`, `spawn_boot_task`, `repair` and
// `welcome_continue` are declared with the other boot services.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/update_events.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kCheckingStep = "Checking the tessellon command";
inline constexpr std::string_view kInstallingStep = "Installing the tessellon command";
inline constexpr std::string_view kUpdatingStep = "Updating the tessellon command";
inline constexpr std::string_view kServiceStep = "Starting the local service";

namespace boot_outcome {
struct Ready {
  bool first_run = false;
};
struct PageShown {};
struct Failed {
  std::string message;
  std::optional<std::string> detail;
};
}  // namespace boot_outcome
using BootOutcome =
    std::variant<boot_outcome::Ready, boot_outcome::PageShown, boot_outcome::Failed>;

using BootSteps = std::vector<BootStep>;

Task<BootOutcome> prepare_tool_and_service(ShellRef shell, BootSteps& steps);

// What boot starts once it is ready. Each call returns at once; the tasks run on their own.
struct BootHooks {
  // Once per process, at the first attempt that reaches ready, in this order.
  std::function<void(const ShellRef&)> start_watchdog;
  std::function<void(const ShellRef&)> start_update_timer;
  std::function<void(const ShellRef&)> start_inbox_alerts;
  std::function<void(const ShellRef&)> refresh_cli_menu;
  std::function<void(const ShellRef&)> publish_connections;
  // The local service runs an older version than the tool: (running version, tool version).
  std::function<void(const ShellRef&, std::string, std::string)> check_agents;
};
// The app's own: the watchdog, the update timer, the inbox alerts, the command-line menu item,
// the connection list and the agents check at boot.
std::shared_ptr<const BootHooks> default_boot_hooks();

// `run_boot` with the given hooks in place of the app's own.
Task<void> run_boot_with_impl(ShellRef shell, std::shared_ptr<const BootHooks> hooks);
inline Task<void> run_boot_with(ShellRef shell, std::shared_ptr<const BootHooks> hooks) {
  return run_boot_with_impl(std::move(shell), std::move(hooks));
}

// The hosted app's origin from the hello's `appUrl`: https anywhere, http only on a loopback
// name; none for anything else.
std::optional<std::string> hosted_origin(std::string_view app_url);

// The progress text of one event of the tool's streamed update; none keeps the last text.
std::optional<std::string> update_event_progress(const cli::UpdateEvent& event);
// Replaces the progress of the update-required page while `main` shows it.
void show_tool_update_progress(Shell& shell, std::string text);

// After a failed attempt and every repair page: the next automatic update check is due at once
// and the failed page shows the update block as checking.
void after_failed_boot(const ShellRef& shell);
Task<void> land_after_boot(ShellRef shell);

// The first-run usage steps; nothing is recorded when `first_run` is false.
void record_first_run_step(Shell& shell, bool first_run, telemetry::FirstRunStep step,
                           telemetry::StepResult result, std::optional<cli::ErrorCode> code,
                           std::optional<MonoTime> started);
void record_cli_install_step(Shell& shell, bool first_run, telemetry::StepResult result,
                             std::optional<cli::ErrorCode> code, std::optional<MonoTime> started);

}  // namespace tessellon::shell

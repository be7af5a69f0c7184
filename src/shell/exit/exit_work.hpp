#pragma once
// The app's exit work: once per process, on the main thread, on the first exit event the
// application delivers. It ends whatever works for the current workbench context, closes the
// tunnel to another machine, records the last usage events, stops the local service when the
// settings ask for it, hands the queued usage events to the tool and installs an app update that
// was downloaded but not installed.

#include <optional>

#include "cli/tool.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// What the application reports about its own run; only the two exit events matter here.
enum class RunEvent { ExitRequested, Exit, Other };

// The run-event callback. Does the exit work on the first of the two exit events and nothing on
// any other event or before `Shell` exists (`shell` null). Blocks the calling (main) thread for
// at most 10 s (the service stop) joined with 2 s (the usage hand-over), then for the install of
// a downloaded update and at most 2 s more when that install fails.
void on_run_event(const ShellRef& shell, RunEvent event);

// `daemon stop` with its 10 s limit; a failure is only logged.
Task<void> stop_local_service_at_exit_impl(cli::CliTool tool);
inline Task<void> stop_local_service_at_exit(cli::CliTool tool) {
  return stop_local_service_at_exit_impl(std::move(tool));
}

// Blocks until the service stop (none without a tool) and the usage hand-over have both ended;
// the two run at once.
void stop_service_and_flush(const ShellRef& shell, std::optional<cli::CliTool> tool);
// Blocks until the usage hand-over has ended.
void flush_usage_at_exit(const ShellRef& shell);

// Writes the live settings when a save is still queued on the blocking pool or failed, so that
// stopping the pool loses no change; blocks on the disk (only at exit). A failure is logged.
void save_unsaved_settings(Shell& shell);

// The tool the quit hand-over runs while the tool has not yet said whether it takes usage data:
// the development override, else the seed copy among the app's resources, else the managed
// install when something is there; run with the captured login-shell PATH.
std::optional<cli::CliTool> quit_fallback_tool(Shell& shell);

}  // namespace tessellon::shell

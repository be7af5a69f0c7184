#pragma once
// What the rooms below boot call in it: the boot task, the local service and the first run.
// Boot implements these (boot/).

#include <expected>
#include <optional>
#include <string>

#include "cli/cli_error.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Boot and the tool's location.

// Starts capturing the login shell's PATH into "path env", once: setup starts it before the
// window is built, so that the shell's start overlaps the window's.
void start_login_path_probe(const ShellRef& shell);
// Spawns the boot task: it waits for the login shell's PATH (starting its probe when nothing
// has), then runs boot.
JoinHandle spawn_boot_task(ShellRef shell);
// Runs the boot sequence; returns at once while boot runs or is ready. Never fails.
Task<void> run_boot(ShellRef shell);

// The local service.

struct LocalServiceStarted {
  std::string origin;
  std::string outcome;  // "started", "attached", "restarted" or "unknown"
  std::string version;  // the version the service runs
};
struct LocalServiceFailure {
  std::string message;
  std::optional<std::string> detail;
  cli::ErrorCode error_code = cli::ErrorCode::Unknown;
};
Task<std::expected<LocalServiceStarted, LocalServiceFailure>> ensure_local_service(ShellRef shell);
Task<void> check_local_service(ShellRef shell);
Task<void> restart_service(ShellRef shell);

// The first run.

Task<void> repair(ShellRef shell);
Task<void> welcome_continue(ShellRef shell, bool add_to_path);

}  // namespace tessellon::shell

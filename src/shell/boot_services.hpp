#pragma once
// What the shell core calls in boot, the local service, updates and the agents hold. Until those
// features land, each call answers with the least it may: tasks that change nothing and report
// no success, a health probe that never passes, an update check that leaves the status as it
// is. The pure helpers (versions, paths, the tool override, the update block) are complete.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli_error.hpp"
#include "cli/tool.hpp"
#include "runtime/task.hpp"
#include "shell/health_probe.hpp"
#include "shell/notice_types.hpp"
#include "shell/shell.hpp"
#include "shell/tool_locator.hpp"
#include "shell/update_types.hpp"
#include "shell/updater_error.hpp"
#include "shell/view.hpp"

namespace tessellon::shell {

// Boot and the tool's location.

// Spawns the boot task: it captures the login shell's PATH into "path env" once, then runs boot.
JoinHandle spawn_boot_task(ShellRef shell);
// Runs the boot sequence; returns at once while boot runs or is ready. Never fails.
Task<void> run_boot(ShellRef shell);

// True only when both read as semantic versions and `a` is strictly newer than `b`.
bool compare_versions(std::string_view a, std::string_view b);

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

// Updates.

enum class UpdateCheckMode { Automatic, OnDemand, Download };

UpdateStatus update_status_snapshot(Shell& shell);
// Takes "shell state" and, inside it, "settings": call it with neither held.
UpdatesView build_updates_view(Shell& shell);
// At most one check at a time; never fails towards its caller.
Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode);
bool update_check_due(std::optional<WallTime> last_check, WallTime now);
// Spawns the automatic check when boot is ready, the update timer has started, no check runs
// and one is due. Never waits.
void maybe_check_for_updates(const ShellRef& shell);
void show_update_notice(const ShellRef& shell);
Notice make_update_notice(std::string title, std::optional<std::string> body,
                          std::optional<NoticeLink> link);
void show_pending_notice(const ShellRef& shell);
Task<void> download_app_update(ShellRef shell);
Task<void> hold_or_restart_task(ShellRef shell);
// Tells the tool where workbench links open (`desktop open-with`); a failure is logged.
Task<void> hand_ui_preference_task_impl(ShellRef shell, UiOpen value);
inline Task<void> hand_ui_preference_task(ShellRef shell, UiOpen value) {
  return hand_ui_preference_task_impl(std::move(shell), value);
}
Task<void> download_after_enable_task(ShellRef shell);
Task<void> update_app(ShellRef shell);
// Installs a downloaded app build through the updater, synchronously: the exit work calls it on
// the main thread. The next start records "update.installed".
std::expected<void, UpdaterFailure> install_downloaded_update(Shell& shell,
                                                              const DownloadedUpdate& update);

// The first run.

Task<void> repair(ShellRef shell);
Task<void> welcome_continue(ShellRef shell, bool add_to_path);

// The agents hold and the agents window.

void open_agents_window(const ShellRef& shell);
// Sends the agents window its page state again (nobody receives it when it is closed).
void refresh_agents_window(Shell& shell);
// Forgets the window's hold, the per-agent states, the error line, the stop list and the
// stop-all flags, and closes the window.
void close_agents_window(Shell& shell);
Task<void> stop_agent_task(ShellRef shell, std::string agent_id);
Task<void> stop_all_agents_task(ShellRef shell);

// Desktop presence and inbox alerts.

bool app_is_in_front(Shell& shell);
Task<void> run_inbox_alerts(ShellRef shell);

}  // namespace tessellon::shell

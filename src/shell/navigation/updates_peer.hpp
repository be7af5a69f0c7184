#pragma once
// What the rooms below updates call in it: checks, notices, the download, the restart, the
// install at quit, the update timer and the hand-over of the window preference (updates/).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/task.hpp"
#include "shell/core/notice_types.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "shell/core/updater_error.hpp"

namespace tessellon::shell {

// Updates.

// True only when both read as semantic versions and `a` is strictly newer than `b`.
bool compare_versions(std::string_view a, std::string_view b);

enum class UpdateCheckMode { Automatic, OnDemand, Download };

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
// Takes the downloaded build out, installs it and asks for the restart into it (true); false
// without a build or when the install failed (logged and recorded).
Task<bool> install_update_and_restart(ShellRef shell);

// The update timer.

inline constexpr auto kUpdateTimerFirst = std::chrono::seconds(15);
inline constexpr auto kUpdateTimerEvery = std::chrono::seconds(60);

namespace detail {
Task<void> run_update_timer(ShellRef shell, std::chrono::milliseconds first,
                            std::chrono::milliseconds every);
}

// Never ends: waits `first`, turns automatic checks on, offers a check, then offers one again
// after every `every`.
inline Task<void> run_update_timer(ShellRef shell,
                                   std::chrono::milliseconds first = kUpdateTimerFirst,
                                   std::chrono::milliseconds every = kUpdateTimerEvery) {
  return detail::run_update_timer(std::move(shell), first, every);
}

}  // namespace tessellon::shell

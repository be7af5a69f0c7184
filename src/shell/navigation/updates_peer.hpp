#pragma once
// What the rooms below updates call in it: checks, notices, the restart, the install at quit, the
// update timer and the hand-over of the window preference (updates/).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/task.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "updater/updater_error.hpp"

namespace tessellon::shell {

// True only when both read as semantic versions and `a` is strictly newer than `b`.
bool compare_versions(std::string_view a, std::string_view b);

// How a check was asked for: the timer, a failed boot or turning automatic downloads on; the
// user asking to check; the user asking to download.
enum class UpdateCheckMode { Automatic, Check, Download };

namespace detail {
Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode);
Task<void> hold_or_restart_task(ShellRef shell);
void note_ui_preference(Shell& shell, UiOpen value);
Task<void> hand_ui_preference_task(ShellRef shell);
Task<void> download_after_enable_task(ShellRef shell);
Task<void> update_app(ShellRef shell);
Task<bool> install_update_and_restart(ShellRef shell);
}  // namespace detail

// One update check; at most one runs at a time. Gives the status it ended with, or the current
// one when it did not run. Never fails towards its caller.
inline Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode) {
  return detail::run_update_check(std::move(shell), mode);
}
// No check yet, the clock set back before the last one, or 900 s since it.
bool update_check_due(std::optional<WallTime> last_check, WallTime now);
// Spawns the automatic check when boot is ready, the update timer has started, no check runs
// and one is due. Never waits.
void maybe_check_for_updates(const ShellRef& shell);
// Shows, keeps or withdraws the update notice for the current status.
void show_update_notice(const ShellRef& shell);
void show_pending_notice(const ShellRef& shell);
// Restarts into the downloaded build, or holds the restart while agents run.
inline Task<void> hold_or_restart_task(ShellRef shell) {
  return detail::hold_or_restart_task(std::move(shell));
}
// Tells the tool where workbench links open (`desktop open-with`); a failure is logged. The
// choice is noted at once, in the order of the calls, and handed over one run at a time, so the
// tool ends with the latest choice.
inline Task<void> hand_ui_preference_task(ShellRef shell, UiOpen value) {
  detail::note_ui_preference(*shell, value);
  return detail::hand_ui_preference_task(std::move(shell));
}
inline Task<void> download_after_enable_task(ShellRef shell) {
  return detail::download_after_enable_task(std::move(shell));
}
// The update-required page's "update the app": check, download, install and restart.
inline Task<void> update_app(ShellRef shell) {
  return detail::update_app(std::move(shell));
}
// Installs a downloaded app build over the app's own file, synchronously: the exit work calls it
// on the main thread. The next start records "update.installed".
std::expected<void, updater::UpdaterError> install_downloaded_update(
    Shell& shell, const DownloadedUpdate& update);
// Takes the downloaded build out, installs it and asks for the restart into it (true). When the
// install fails the status says why (DownloadFailed) and the build is offered again, so "Restart
// now" never silently does nothing; without a downloaded build nothing happens (false).
inline Task<bool> install_update_and_restart(ShellRef shell) {
  return detail::install_update_and_restart(std::move(shell));
}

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

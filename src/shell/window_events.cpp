/*
 * Passes each focus change to the usage tracker and brings the app up to date when `main` gains
 * focus. That means offering an update check, opening a notice window that still waits to be
 * shown, and rechecking the local service, then the account. Moving `main` makes the notice window
 * follow.
 */
#include "shell/window_events.hpp"

#include <chrono>

#include "runtime/task.hpp"
#include "shell/boot_services.hpp"
#include "shell/navigation_peers.hpp"
#include "shell/notice.hpp"

namespace tessellon::shell {
namespace {

Task<void> health_recheck_task(ShellRef shell) {
  co_await check_local_service(shell);
  co_await refresh_account(shell, false);
}

void on_main_focus(const ShellRef& shell) {
  maybe_check_for_updates(shell);
  if (auto* desk = shell->notice_desk.get()) {
    bool waiting = false;
    {
      auto model = lock_shell_state(*shell);
      waiting = model->current_notice && !model->notice_window_shown;
    }
    if (waiting) (*desk)->open_notice_window(shell);
  }
  bool recheck = false;
  {
    auto model = lock_shell_state(*shell);
    const auto now = std::chrono::steady_clock::now();
    // Whole seconds are compared, so a gap of 4.9 seconds counts as 4 and is refused, while 5
    // passes. The time is stored under the same lock, so two focus events cannot both start a
    // recheck.
    if (model->boot_phase == BootPhase::Ready &&
        (!model->last_focus_health_check ||
         std::chrono::duration_cast<std::chrono::seconds>(now - *model->last_focus_health_check)
                 .count() > 4)) {
      model->last_focus_health_check = now;
      recheck = true;
    }
  }
  if (recheck) spawn_detached(shell->app.executor, health_recheck_task(shell));
}

}  // namespace

void on_window_focus(const ShellRef& shell, std::string_view label, bool gained) {
  if (shell->usage) shell->usage->note_window_focus(label, gained);
  if (gained && label == "main") on_main_focus(shell);
}

void on_main_moved(const ShellRef& shell) {
  if (auto* desk = shell->notice_desk.get()) (*desk)->place_notice_window(shell);
}

}  // namespace tessellon::shell

/*
 * Turns window events into catch-up work. Each focus change goes to the usage tracker when there
 * is one, but only `main` gaining focus does more: it may show the restart reminder, check for
 * updates, open a waiting notice, and start detached rechecks of a pending sign-in or of the local
 * service. Decisions are made from the model under a short lock, and the action follows once the
 * lock is released.
 */
#include "shell/exit/window_events.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "runtime/task.hpp"
#include "shell/core/app_exit.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"

namespace tessellon::shell {
namespace {

// The account is refreshed only after the service check has ended. The ShellRef is taken by value
// because the task is detached and outlives the focus handler.
Task<void> health_recheck_task(ShellRef shell) {
  co_await check_local_service(shell);
  co_await refresh_account(shell, false);
}

Task<void> sign_in_recheck_task(ShellRef shell) {
  co_await recheck_pending_sign_in(std::move(shell), true);
}

// A downloaded update still waits for a restart and a check would be due: remind the user.
void remind_of_ready_update(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready || !model->automatic_checks) return;
    if (shell->update_check_gate.is_taken()) return;
    if (!std::holds_alternative<update_status::Ready>(model->update_status)) return;
    if (!update_check_due(model->last_update_check, std::chrono::system_clock::now())) return;
    // Set under the same lock as the tests above, so the model already says the reminder was shown
    // when the notice goes up after the block.
    model->restart_reminder_shown = true;
  }
  show_update_notice(shell);
}

void on_main_focus(const ShellRef& shell) {
  remind_of_ready_update(shell);
  maybe_check_for_updates(shell);
  if (auto* desk = shell->notice_desk.get()) {
    bool waiting = false;
    {
      auto model = lock_shell_state(*shell);
      waiting = model->current_notice && !model->notice_window_shown;
    }
    if (waiting) (*desk)->open_notice_window(shell);
  }
  bool signing_in = false;
  {
    auto model = lock_shell_state(*shell);
    signing_in = model->main_space == MainSpace::ShellPage &&
                 std::holds_alternative<view::SigningIn>(model->main_view);
  }
  if (signing_in) spawn_detached(shell->app.executor, sign_in_recheck_task(shell));
  bool recheck = false;
  {
    auto model = lock_shell_state(*shell);
    const auto now = std::chrono::steady_clock::now();
    // Limits the recheck when focus flips back and forth. The cast drops fractions, so 4.9 s
    // counts as 4 and is skipped, while 5.0 s passes; the first focus after boot has no earlier
    // time and passes too.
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

void on_window_close_requested(const ShellRef& shell, std::string_view label) {
  // The close goes ahead; the exit work follows on the application's exit events.
  if (label == "main") request_app_exit(*shell, 0);
}

void on_main_moved(const ShellRef& shell) {
  if (auto* desk = shell->notice_desk.get()) (*desk)->place_notice_window(shell);
}

}  // namespace tessellon::shell

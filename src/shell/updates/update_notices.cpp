/*
 * Carries a change of update status to the screen. show_download_notice stores the status, lets
 * show_update_notice apply the plan for it, and then publishes the pages. State is read and
 * changed in short locked blocks, and notices are shown and pages emitted after the lock is
 * released. Without a notice desk, withdrawing a notice only clears it in the model.
 */
#include "shell/updates/update_notices.hpp"

#include "shell/core/page_state.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"

namespace tessellon::shell {

void show_download_notice(const ShellRef& shell, UpdateStatus status) {
  std::optional<Notice> starting;
  {
    auto model = lock_shell_state(*shell);
    if (const auto* d = std::get_if<update_status::Downloading>(&status)) {
      const auto* was = std::get_if<update_status::Downloading>(&model->update_status);
      // Compared before the status is overwritten below. A notice is built when a download starts
      // or its version changes, so a step from 10 to 11 percent of the same version does not build
      // another.
      if (!was || was->version != d->version) starting = download_notice(d->version, d->percent);
    }
    model->update_status = std::move(status);
  }
  show_update_notice(shell);
  // Comes after show_update_notice, which first withdraws an offer that the download replaces.
  if (starting) show_app_notice(shell, std::move(*starting));
  publish_updates(shell);
}

void show_update_notice(const ShellRef& shell) {
  UpdateNoticePlan plan;
  {
    auto model = lock_shell_state(*shell);
    plan =
        plan_update_notice(model->agents_hold, model->update_status, model->restart_reminder_shown,
                           model->dismissed_update_notice, model->current_notice);
    if (plan.hold_keeps_its_notice) return;
    if (plan.end_restart_hold) model->agents_hold.reset();
  }
  bool close_agents = false;
  {
    auto model = lock_shell_state(*shell);
    // The agents window can have a Restart hold of its own; it is closed once that hold no longer
    // matches the ready version.
    close_agents = model->agents_window_hold &&
                   std::holds_alternative<agents_hold::Restart>(*model->agents_window_hold) &&
                   !hold_matches_ready(model->agents_window_hold, model->update_status);
  }
  if (close_agents) close_agents_window(*shell);
  if (plan.notice) {
    show_app_notice(shell, std::move(*plan.notice));
    return;
  }
  // With no offer to show, a current notice that still applies is left alone.
  if (!plan.withdraw) return;
  auto* desk = shell->notice_desk.get();
  if (desk == nullptr) {
    lock_shell_state(*shell)->current_notice.reset();
    return;
  }
  // An agents notice gets the first chance at the free place; the update notice is cleared only if
  // none was shown.
  if (!(*desk)->show_agents_notice(shell)) (*desk)->clear_update_notice(shell);
  (*desk)->show_deferred_updated_notice(shell);
}

void clear_update_notice(const ShellRef& shell) {
  if (auto* desk = shell->notice_desk.get()) {
    (*desk)->clear_update_notice(shell);
    return;
  }
  lock_shell_state(*shell)->current_notice.reset();
}

// The settings page is emitted on each call, the main page only when it is a shell page whose
// update block really changed.
void publish_updates(const ShellRef& shell) {
  emit_page_state(*shell, "settings");
  const UpdatesView updates = build_updates_view(*shell);
  bool emit = false;
  {
    auto model = lock_shell_state(*shell);
    if (model->main_space == MainSpace::ShellPage) {
      emit = updates_view_changed(model->main_view, updates);
    }
  }
  if (emit) emit_page_state(*shell, "main");
}

// Also writes the new block into the view, so a second call with equal values returns false. Only
// a Starting view with an error and a Repair view have a block to update.
bool updates_view_changed(View& view, const UpdatesView& updates) {
  std::optional<UpdatesView>* block = nullptr;
  if (auto* starting = std::get_if<view::Starting>(&view); starting && starting->error) {
    block = &starting->update;
  } else if (auto* repair = std::get_if<view::Repair>(&view)) {
    block = &repair->update;
  }
  if (block == nullptr) return false;
  if (*block == updates) return false;
  *block = updates;
  return true;
}

}  // namespace tessellon::shell

/*
 * Moves a live hold from one tool answer to the next until it finishes or lapses. An answer from
 * list_running_agents goes to check_hold_progress, which judges it, stores it in the model and,
 * once the hold is finished, clears the hold and hands its notice over to the update notice. For a
 * service that is behind, advance_agents_hold adds a replacement attempt and a second check. The
 * model lock is held only in short scopes, never across a co_await, so the live hold may change
 * during a wait and has to be compared again afterwards.
 */
#include "shell/agents/agents_hold.hpp"

#include <algorithm>

#include "cli/verbs.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/notice/notice.hpp"

namespace tessellon::shell {
namespace {

NoticeDesk* notice_desk(Shell& shell) {
  const auto* desk = shell.notice_desk.get();
  return desk && *desk ? desk->get() : nullptr;
}

bool is_running(const cli::DesktopAgents& agents, const std::string& id) {
  return std::any_of(agents.running.begin(), agents.running.end(),
                     [&](const cli::RunningAgent& a) { return a.id == id; });
}

// Judges by the kind of hold alone: two Restart holds for different versions share one stage.
NoticeStage hold_stage(const AgentsHold& hold) {
  return std::holds_alternative<agents_hold::Restart>(hold) ? NoticeStage::AgentsRunning
                                                            : NoticeStage::FinishUpdating;
}

// For the link only its presence counts, so two notices that differ just in what their links hold
// are taken as the same and the shown one stays.
bool same_shape(const Notice& a, const Notice& b) {
  return a.title == b.title && a.body == b.body && a.update == b.update &&
         a.link.has_value() == b.link.has_value();
}

}  // namespace

std::shared_ptr<spdlog::logger> hold_log() {
  return logging::get("tessellon_desktop_lib::shell::agents_hold");
}

// Both failures, no tool and no usable answer, are logged and come back as nullopt. Callers must
// not read that as "no agents": an empty running list finishes a Restart hold, while nullopt
// leaves every hold as it is.
Task<std::optional<cli::DesktopAgents>> list_running_agents(ShellRef shell) {
  auto tool = cli_tool(*shell);
  if (!tool) {
    hold_log()->warn("could not ask for running agents: {}", tool.error());
    co_return std::nullopt;
  }
  auto answer = co_await cli::desktop_agents(std::move(*tool));
  if (!answer) {
    hold_log()->warn("could not ask for running agents: {}", cli::cli_error_text(answer.error()));
    co_return std::nullopt;
  }
  co_return std::move(*answer);
}

// The caller holds the model lock.
void store_running_agents(ShellModel& model, const cli::DesktopAgents& agents) {
  model.running_agents = agents.running;
  model.open_terminals = agents.terminals;
  std::erase_if(model.agent_states,
                [&](const auto& entry) { return !is_running(agents, entry.first); });
  if (model.agents_error) {
    // The error line follows the agents that are really left: with three unstopped ids of which
    // one has ended, it changes to "2 agents are still running." An empty list removes the line,
    // including an error that was set without any ids.
    std::erase_if(model.unstopped_agent_ids,
                  [&](const std::string& id) { return !is_running(agents, id); });
    if (model.unstopped_agent_ids.empty()) {
      model.agents_error.reset();
    } else {
      model.agents_error = still_running_message(model.unstopped_agent_ids.size());
    }
  }
  if (agents.running.empty()) model.confirming_all = false;
  // An answer without a version keeps the last known one.
  if (agents.daemon_version) model.service_running_version = agents.daemon_version;
}

void start_agents_hold(const ShellRef& shell, AgentsHold hold, cli::DesktopAgents agents) {
  {
    auto model = lock_shell_state(*shell);
    // Starting the hold that is already live keeps its errors, stop states and replacement count;
    // a different hold begins with none of them.
    if (model->agents_hold != hold) {
      model->unstopped_agent_ids.clear();
      model->agents_error.reset();
      model->agents_window_hold.reset();
      model->last_stop_at.reset();
      model->agent_states.clear();
      model->agents_window_opened = false;
      model->stopping_all = false;
      model->confirming_all = false;
      model->service_replace_attempts = {};
    }
    model->agents_hold = hold;
    store_running_agents(*model, agents);
  }
  // The hold must be in the model by now, because open_agents_window returns at once without one.
  // A Finish hold only shows its notice, and its window waits for the user.
  if (std::holds_alternative<agents_hold::Restart>(hold)) {
    open_agents_window(shell);
  } else if (NoticeDesk* desk = notice_desk(*shell)) {
    desk->show_agents_notice(shell);
  }
  ensure_agents_hold_loop(shell);
}

// The verdict is for the hold passed in, not for the live one, so the loop and advance_agents_hold
// compare the two before they call this.
HoldProgress check_hold_progress(const ShellRef& shell, const AgentsHold& hold,
                                 const cli::DesktopAgents& agents) {
  const HoldProgress verdict = hold_verdict(hold, agents);
  {
    auto model = lock_shell_state(*shell);
    store_running_agents(*model, agents);
    // Agents running again: the service gets its full number of attempts once they end.
    if (verdict == HoldProgress::StillRunning) model->service_replace_attempts = {};
  }
  if (verdict != HoldProgress::Finished) {
    refresh_agents_notice(shell);
    refresh_agents_window(*shell);
    return verdict;
  }
  NoticeDesk* desk = notice_desk(*shell);
  if (const auto* restart = std::get_if<agents_hold::Restart>(&hold)) {
    clear_agents_hold(*shell, hold);
    hold_log()->info("no agent runs any more: Tessellon {} may restart", restart->version);
    lock_shell_state(*shell)->dismissed_update_notice.reset();
    show_update_notice(shell);
    // The window keeps showing its hold, now without agents, until it is closed.
    refresh_agents_window(*shell);
    return verdict;
  }
  const auto& finish = std::get<agents_hold::Finish>(hold);
  // A notice of another stage stays up: only one that belongs to this kind of hold is cleared
  // below.
  const bool owned_notice = clear_agents_hold(*shell, hold);
  hold_log()->info("the local service caught up with Tessellon {}", finish.version);
  if (owned_notice && desk) desk->clear_update_notice(shell);
  close_agents_window(*shell);
  show_update_notice(shell);
  if (desk) desk->show_updated_notice(shell, finish.version);
  return verdict;
}

// Hold and answer are taken by value, since the coroutine still needs the hold after its
// suspensions.
Task<void> detail::advance_agents_hold(ShellRef shell, AgentsHold hold,
                                       cli::DesktopAgents agents) {
  if (check_hold_progress(shell, hold, agents) != HoldProgress::NeedsReplace) co_return;
  const ServiceReplaceAttempts attempts = lock_shell_state(*shell)->service_replace_attempts;
  const ReplaceStep step =
      replace_step(attempts, std::chrono::steady_clock::now(), hold_timing(*shell));
  // Nothing is scheduled here; the loop's next poll comes back to this point.
  if (step == ReplaceStep::NotYet) co_return;
  if (step == ReplaceStep::Lapse) {
    hold_log()->warn("the local service could not be replaced: the hold for its update lapses");
    end_agents_hold(shell, hold);
    co_return;
  }
  co_await replace_local_service(shell);
  auto fresh = co_await list_running_agents(shell);
  if (!fresh) co_return;
  // The replacement and the new listing both suspend, and the hold may have been cleared or
  // exchanged meanwhile. The fresh answer can finish the hold right away; if the service is still
  // behind, the next attempt is left to a later poll.
  if (lock_shell_state(*shell)->agents_hold != hold) co_return;
  check_hold_progress(shell, hold, *fresh);
}

Task<void> replace_local_service(ShellRef shell) {
  // Counted before the outcome is known, so a missing tool or a failed start uses up an attempt
  // too. The time is set at the very end, which makes the gap to the next attempt run from the end
  // of this one.
  ++lock_shell_state(*shell)->service_replace_attempts.count;
  if (auto tool = cli_tool(*shell); !tool) {
    hold_log()->warn("could not replace the local service: {}", tool.error());
  } else {
    auto started = co_await cli::daemon_start(std::move(*tool));
    if (!started) {
      hold_log()->warn("could not replace the local service: {}",
                       cli::cli_error_text(started.error()));
    } else {
      hold_log()->info("the local service was asked to catch up: it runs {}", started->version);
      lock_shell_state(*shell)->service_running_version = started->version;
    }
  }
  lock_shell_state(*shell)->service_replace_attempts.last = std::chrono::steady_clock::now();
}

void refresh_agents_notice(const ShellRef& shell) {
  NoticeDesk* desk = notice_desk(*shell);
  if (!desk) return;
  std::optional<Notice> notice;
  {
    auto model = lock_shell_state(*shell);
    notice = agents_notice(*model);
    if (!notice) return;
    if (const auto& current = model->current_notice) {
      // Another notice owns the window.
      if (!is_agents_notice(*current)) return;
      if (same_shape(*current, *notice)) return;
    }
  }
  desk->show_notice(shell, std::move(*notice));
}

bool clear_agents_hold(Shell& shell, const AgentsHold& hold) {
  auto model = lock_shell_state(shell);
  if (model->agents_hold == hold) model->agents_hold.reset();
  // Independent of whether the hold was cleared just now: a notice of the same stage counts even
  // when another hold is live.
  return model->current_notice && model->current_notice->stage == hold_stage(hold);
}

void end_agents_hold(const ShellRef& shell, const AgentsHold& hold) {
  const bool owned_notice = clear_agents_hold(*shell, hold);
  close_agents_window(*shell);
  if (!owned_notice) return;
  if (NoticeDesk* desk = notice_desk(*shell)) desk->clear_update_notice(shell);
  show_update_notice(shell);
}

}  // namespace tessellon::shell

// The agents hold's polling loop: looks at the model, waits or polls as the hold machine says,
// and hands each answer to the hold. One loop at a time (`hold_loop_running`).

#include <algorithm>

#include "runtime/deadline.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/agents/agents_hold.hpp"
#include "shell/navigation/agents_peer.hpp"

namespace tessellon::shell {
namespace {

using namespace asio::experimental::awaitable_operators;

bool agents_window_present(Shell& shell) {
  AgentsWindowHost* host = agents_window_host(shell);
  return host && host->agents_window_exists();
}

// The caller holds the model lock.
bool hold_notice_on_screen(const ShellModel& model) {
  return model.notice_window_shown && model.current_notice &&
         is_agents_notice(*model.current_notice);
}

// Ends when `d` has passed or the loop is woken; a wake-up lost to the timer only costs a pass.
Task<void> wait_or_wake(Shell& shell, std::chrono::steady_clock::duration d) {
  co_await (sleep_for(d) || shell.hold_notifier.notified());
}

}  // namespace

// The flag is read and set under one lock, so two callers at once cannot both spawn a loop; the
// later one wakes the first one's loop.
void ensure_agents_hold_loop(const ShellRef& shell) {
  bool running = false;
  {
    auto model = lock_shell_state(*shell);
    running = model->hold_loop_running;
    model->hold_loop_running = true;
  }
  if (running) {
    shell->hold_notifier.notify_one();
    return;
  }
  spawn_detached(shell->app.executor, agents_hold_loop(shell));
}

Task<void> agents_hold_loop(ShellRef shell) {
  // The last poll is taken to be now, so the first real one comes a full interval later.
  HoldLoopMachine machine(mono_now(), hold_timing(*shell));
  for (;;) {
    HoldLoopMachine::Look look{.now = mono_now(), .window_present = agents_window_present(*shell)};
    LoopStep step;
    {
      auto model = lock_shell_state(*shell);
      look.live_hold = model->agents_hold;
      look.some_stopping =
          std::any_of(model->agent_states.begin(), model->agent_states.end(),
                      [](const auto& e) { return e.second == AgentState::Stopping; });
      look.last_stop_at = model->last_stop_at;
      look.notice_on_screen = hold_notice_on_screen(*model);
      look.stopping_all = model->stopping_all;
      // Decided under the lock that read the facts. Clearing the flag in the same scope means that
      // a hold stored afterwards finds no loop running and spawns one, instead of waking a loop
      // that is about to end.
      step = machine.look(look);
      if (std::holds_alternative<loop_step::End>(step)) {
        model->hold_loop_running = false;
        co_return;
      }
    }
    if (const auto* wait = std::get_if<loop_step::Wait>(&step)) {
      co_await wait_or_wake(*shell, wait->for_);
      continue;
    }
    const AgentsHold hold = std::get<loop_step::Poll>(step).hold;
    std::optional<cli::DesktopAgents> answer = co_await list_running_agents(shell);
    HoldLoopMachine::Answer facts{.now = mono_now(), .answered = answer.has_value()};
    // The tool's answer took time, so the live hold is read again; an answer for a hold that is
    // gone is dropped.
    facts.same_hold = lock_shell_state(*shell)->agents_hold == hold;
    if (answer) {
      facts.version_known = answer->daemon_version.has_value();
      facts.agents_running = !answer->running.empty();
    }
    switch (machine.polled(facts)) {
      case PollStep::Drop:
      case PollStep::Skip:
        break;
      case PollStep::Lapse:
        hold_log()->info("no local service answers: the hold for its agents lapses");
        // The loop does not return here: its next look finds no hold and ends, or goes on with a
        // newer one.
        end_agents_hold(shell, hold);
        break;
      case PollStep::Advance:
        co_await advance_agents_hold(shell, hold, std::move(*answer));
        // Advancing may include a whole replacement attempt. Counting from its end keeps the next
        // poll from being due at once.
        machine.advanced(mono_now());
        break;
    }
  }
}

}  // namespace tessellon::shell

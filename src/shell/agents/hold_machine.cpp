/*
 * Turns facts into decisions and touches neither the model nor a clock: times come in as
 * arguments. The loop alternates between `look`, which says end, wait or poll, and `polled`, which
 * says what the answer is worth. HoldLoopMachine remembers between them which hold it saw, since
 * when, and how long the service has been silent. For an answer that counts, hold_verdict and then
 * replace_step decide how the hold moves on.
 */
#include "shell/agents/hold_machine.hpp"

#include <fmt/format.h>


namespace tessellon::shell {

std::string still_running_message(std::size_t n) {
  if (n == 0) return "The agents could not be stopped. Nothing was restarted.";
  if (n == 1) return "1 agent is still running. Nothing was restarted.";
  return fmt::format("{} agents are still running. Nothing was restarted.", n);
}

HoldProgress hold_verdict(const AgentsHold& hold, const cli::DesktopAgents& agents) {
  const bool running = !agents.running.empty();
  // A Restart hold waits only for the agents to end; the service's version plays no part.
  if (std::holds_alternative<agents_hold::Restart>(hold)) {
    return running ? HoldProgress::StillRunning : HoldProgress::Finished;
  }
  const auto& finish = std::get<agents_hold::Finish>(hold);
  if (!agents.daemon_version) {
    return running ? HoldProgress::StillRunning : HoldProgress::VersionUnknown;
  }
  if (version_is_older(*agents.daemon_version, finish.version)) {
    return running ? HoldProgress::StillRunning : HoldProgress::NeedsReplace;
  }
  // The service caught up (or its version does not compare): agents no longer keep it back.
  return HoldProgress::Finished;
}

bool stop_is_pending(bool some_stopping, std::optional<MonoTime> last_stop_at, MonoTime now,
                     const HoldTiming& timing) {
  return some_stopping && last_stop_at && now - *last_stop_at < timing.stop_pending;
}

std::chrono::steady_clock::duration hold_poll_interval(const PaceFacts& facts, MonoTime now,
                                                       const HoldTiming& timing) {
  // An open window sets the pace alone, whatever the notice does. Without it, a visible notice is
  // polled at a pace chosen by the hold's age, and an unseen one at its own.
  if (facts.window_present) {
    const bool recent =
        facts.window_open_since && now - *facts.window_open_since < timing.window_recent;
    if (recent || facts.stop_pending) return timing.window_fast;
    return timing.window_steady;
  }
  if (!facts.notice_on_screen) return timing.unseen;
  const auto age = now - facts.hold_since;
  if (age < timing.notice_early_until) return timing.notice_early;
  if (age < timing.notice_middle_until) return timing.notice_middle;
  return timing.notice_late;
}

LoopStep HoldLoopMachine::look(const Look& look) {
  if (!look.window_present) {
    window_open_since_.reset();
  } else if (!window_open_since_) {
    window_open_since_ = look.now;
  }
  if (!look.live_hold) return loop_step::End{};
  // A different hold starts with a fresh age and no silence. The time of the last poll stays, so
  // changing holds does not by itself cause an early poll.
  if (seen_ != look.live_hold) {
    seen_ = look.live_hold;
    hold_since_ = look.now;
    silent_since_.reset();
  }
  const PaceFacts pace{
      .window_present = look.window_present,
      .window_open_since = window_open_since_,
      .stop_pending = stop_is_pending(look.some_stopping, look.last_stop_at, look.now, timing_),
      .notice_on_screen = look.notice_on_screen,
      .hold_since = hold_since_,
  };
  const auto interval = hold_poll_interval(pace, look.now, timing_);
  // A stop-all polls for itself meanwhile.
  if (look.stopping_all) return loop_step::Wait{interval};
  // Last poll at 100 s with an interval of 5 s: a look at 103 s waits 2 s more. A wake-up
  // therefore brings a poll forward only if the new facts shorten the interval.
  const MonoTime due = last_poll_ + interval;
  if (due <= look.now) return loop_step::Poll{*look.live_hold};
  return loop_step::Wait{due - look.now};
}

PollStep HoldLoopMachine::polled(const Answer& answer) {
  last_poll_ = answer.now;
  if (!answer.same_hold) return PollStep::Drop;
  const bool finish = seen_ && std::holds_alternative<agents_hold::Finish>(*seen_);
  if (finish) {
    // Running agents without a version still prove that something answers, so they end the
    // silence.
    const bool silent = !answer.answered || (!answer.version_known && !answer.agents_running);
    if (silent) {
      // The first silent answer starts the clock, and one answer that is not silent resets it, so
      // the silence has to be unbroken to lapse the hold.
      if (!silent_since_) silent_since_ = last_poll_;
      if (last_poll_ - *silent_since_ >= timing_.silent_lapse) return PollStep::Lapse;
    } else {
      silent_since_.reset();
    }
  } else {
    silent_since_.reset();
  }
  return answer.answered ? PollStep::Advance : PollStep::Skip;
}

ReplaceStep replace_step(const ServiceReplaceAttempts& attempts, MonoTime now,
                         const HoldTiming& timing) {
  // The gap is tested before the count, so the last permitted attempt also gets its full gap to
  // take effect before the hold lapses.
  if (attempts.last && now - *attempts.last < timing.replace_gap) return ReplaceStep::NotYet;
  if (attempts.count < kMaxServiceReplaceAttempts) return ReplaceStep::Replace;
  return ReplaceStep::Lapse;
}

}  // namespace tessellon::shell

/*
 * Decides the course of watching and reconnecting without doing any waiting or I/O itself. Each
 * call takes the event that answers the previous action, moves to the next step and returns one
 * new action. Watching goes from ticks to probes; a dead connection is taken out, its tunnel
 * ended, and tries follow with growing waits until one succeeds or the epoch or the saved
 * connection is gone. An event that does not fit the current step throws.
 */
#include "shell/connections/keep_alive_machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tessellon::shell::keep_alive {

namespace {

template <class E>
const E* as(const Event& event) {
  return std::get_if<E>(&event);
}

}  // namespace

std::chrono::milliseconds reconnect_delay(const Timing& timing, std::uint32_t n) {
  if (n == 0) return std::chrono::milliseconds(0);
  // The cap keeps the shift small however long a series gets. With the defaults, n = 4 gives 5 s *
  // 8 = 40 s, and n = 100 gives 5 s * 256 = 1280 s, cut to 60 s below.
  const std::uint32_t doublings = std::min<std::uint32_t>(n - 1, 8);
  const std::chrono::milliseconds grown = timing.first_delay * (std::int64_t{1} << doublings);
  return std::min(grown, timing.longest_delay);
}

// A shell page other than `connection-lost` is left alone whatever the count.
bool show_failed_try(std::uint32_t in_a_row, const PageLook& page) {
  if (in_a_row == 1) return page.lost_page;
  return page.lost_page || page.space == MainSpace::DistantWorkbench;
}

Action Machine::end() {
  step_ = Step::Ended;
  return action::End{};
}

Action Machine::tick() {
  step_ = Step::Watching;
  return action::Tick{timing_.tick};
}

Action Machine::take_out() {
  step_ = Step::TakingOut;
  return action::TakeOut{};
}

Action Machine::delay() {
  step_ = Step::Waiting;
  return action::Delay{reconnect_delay(timing_, failed_tries_)};
}

Action Machine::next(const Event& event) {
  switch (step_) {
    case Step::NotStarted:
      if (as<event::Started>(event)) return tick();
      break;
    case Step::Watching:
      if (const auto* ticked = as<event::Ticked>(event)) {
        const Look& look = ticked->look;
        if (!look.current) return end();
        ++ticks_;
        if (look.remote == Look::Remote::None) return end();
        // A tunnel known to have ended needs no probe to confirm it.
        if (look.remote == Look::Remote::Ended) return take_out();
        // With the defaults every 15th tick of 2 s probes, so about every 30 s. Zero turns probing
        // off, and testing it first avoids a division by zero.
        if (timing_.probe_every == 0 || ticks_ % timing_.probe_every != 0) return tick();
        // Remembered so that the second probe asks the same origin as the first.
        origin_ = look.origin;
        step_ = Step::FirstProbe;
        return action::Probe{origin_, timing_.probe_limit};
      }
      break;
    case Step::FirstProbe:
      if (const auto* probed = as<event::Probed>(event)) {
        if (probed->healthy) return tick();
        step_ = Step::WaitingToProbe;
        return action::WaitToProbeAgain{timing_.second_probe_after};
      }
      break;
    case Step::WaitingToProbe:
      if (as<event::SecondProbeDue>(event)) {
        step_ = Step::SecondProbe;
        return action::Probe{origin_, timing_.probe_limit};
      }
      break;
    case Step::SecondProbe:
      if (const auto* probed = as<event::Probed>(event)) {
        if (probed->healthy) return tick();
        // Only two misses in a row lead here. With the defaults a service that hangs is given up
        // after about 3 + 2 + 3 = 8 s.
        return take_out();
      }
      break;
    case Step::TakingOut:
      if (const auto* taken = as<event::TakenOut>(event)) {
        if (!taken->current || !taken->had_one) return end();
        step_ = Step::Warned;
        return action::Warn{"the connection stopped answering; connecting again"};
      }
      break;
    case Step::Warned:
      if (as<event::Done>(event)) {
        step_ = Step::EndingTunnel;
        return action::EndOldTunnel{};
      }
      break;
    case Step::EndingTunnel:
      if (as<event::Done>(event)) {
        // Zero failures means a wait of zero, so the first try follows at once, but still by way
        // of Waiting, where the epoch and the saved connection are checked.
        failed_tries_ = 0;
        return delay();
      }
      break;
    case Step::Waiting:
      if (const auto* over = as<event::DelayOver>(event)) {
        if (!over->current || !over->connection) return end();
        connection_ = over->connection;
        step_ = Step::Trying;
        return action::TryConnect{*connection_};
      }
      break;
    case Step::Trying:
      if (as<event::TryCancelled>(event)) return end();
      if (const auto* failed = as<event::TryFailed>(event)) {
        // Raised before the next delay is worked out: after the first failure n is 1 and the wait
        // is 5 s.
        ++failed_tries_;
        // Put together now because the label and message come with this event, while showing waits
        // until the port is held and the failure is counted.
        pending_show_ = action::ShowFailure{connection_ ? connection_->label : std::string(),
                                            failed->failure.message};
        last_step_ = failed->failure.step;
        step_ = Step::Holding;
        return action::HoldPortAgain{};
      }
      if (const auto* succeeded = as<event::TrySucceeded>(event)) {
        // A workbench on an unchanged origin can stay as it is. One loaded from the old origin, or
        // a `connection-lost` page, has to be replaced.
        reload_after_mark_ =
            (succeeded->origin_changed && succeeded->page.space == MainSpace::DistantWorkbench) ||
            succeeded->page.lost_page;
        step_ = Step::Marking;
        return action::MarkConnected{};
      }
      break;
    case Step::Holding:
      if (as<event::Done>(event)) {
        step_ = Step::Counting;
        return action::CountFailure{};
      }
      break;
    case Step::Counting:
      if (const auto* counted = as<event::FailureCounted>(event)) {
        if (!counted->in_a_row) return end();
        // Dropping the page here makes WarnedFailure go straight to the next delay; the warning is
        // logged either way.
        if (!show_failed_try(*counted->in_a_row, counted->page)) pending_show_.reset();
        step_ = Step::WarnedFailure;
        return action::Warn{fmt::format("could not connect again ({} in a row): failed at {}",
                                        *counted->in_a_row, step_log_name(last_step_))};
      }
      break;
    case Step::WarnedFailure:
      if (as<event::Done>(event)) {
        if (!pending_show_) return delay();
        step_ = Step::ShownFailure;
        // Emptied as it is handed out, so the same failure can't be shown again.
        return *std::exchange(pending_show_, std::nullopt);
      }
      break;
    case Step::ShownFailure:
      if (as<event::Done>(event)) return delay();
      break;
    case Step::Marking:
      if (const auto* marked = as<event::Marked>(event)) {
        // `mark_connected` starts a new keep-alive task for an accepted connection, so this
        // machine ends instead of returning to Watching.
        if (!marked->accepted || !reload_after_mark_) return end();
        step_ = Step::Reloading;
        return action::ReloadWorkbench{};
      }
      break;
    case Step::Reloading:
      if (as<event::Done>(event)) return end();
      break;
    case Step::Ended:
      // Asking again after the end is harmless and gives End for any event.
      return action::End{};
  }
  throw std::logic_error("the keep-alive got an event its step does not expect");
}

}  // namespace tessellon::shell::keep_alive

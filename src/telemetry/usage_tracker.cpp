/*
 * Holds usage events in memory and hands them to a command-line tool in batches. Recording appends
 * to the queue under the state mutex. The tracking task and the quit flush both go through the
 * same send loop, which takes batches from the front under the send lock and puts one back only
 * when the tool never got hold of it. The tracking mode steers all of this: while undecided,
 * events wait unless a fallback tool is given; on uses the stored sink; off empties the queue and
 * refuses new events.
 */
#include "telemetry/usage_tracker.hpp"

#include <utility>
#include <variant>

#include "runtime/deadline.hpp"
#include "telemetry/track_sender.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/uuid.hpp"

namespace tessellon::telemetry {
namespace {

using namespace asio::experimental::awaitable_operators;

void trim_to_max(std::deque<UsageEvent>& queue) {
  while (queue.size() > usage_queue_max) queue.pop_front();
}

// The tool could not be started, talked to, or did not answer in time: it took nothing, so the
// batch waits for the next pass.
bool worth_retrying(const cli::CliError& error) {
  return std::holds_alternative<cli::error::Spawn>(error) ||
         std::holds_alternative<cli::error::Io>(error) ||
         std::holds_alternative<cli::error::TimedOut>(error);
}

}  // namespace

UsageClock UsageClock::system() {
  return UsageClock{[] { return std::chrono::steady_clock::now(); },
                    [] { return std::chrono::system_clock::now(); }};
}

// The members are initialised in the order the class declares them, so `start_` reads the
// monotonic clock before `options.clock` is moved into `clock_`, and the focus clock can start at
// that same instant. Reordering the fields would break this.
UsageTracker::UsageTracker(bool first_run, TrackerOptions options)
    : run_id_(util::uuid_v7().hyphenated()),
      start_(options.clock.monotonic()),
      first_run_(first_run),
      timing_(options.timing),
      clock_(std::move(options.clock)),
      sender_(options.sender ? std::move(options.sender) : TrackSender(send_with_desktop_track)),
      state_("usage",
             TrackerState{{}, {}, FocusClock::started_at(start_), false, TrackingMode::Undecided}) {
}

void UsageTracker::record_usage_event(const UsageEventKind& kind) {
  bool wake = false;
  {
    // Stamping and appending happen under one lock, so the queue keeps the order in which the time
    // stamps were taken even with several recording threads.
    auto state = state_.lock();
    if (state->mode == TrackingMode::Off) return;
    state->queue.push_back(build_usage_event(kind, run_id_, clock_.wall()));
    trim_to_max(state->queue);
    wake = state->mode == TrackingMode::On && state->queue.size() >= usage_wake_threshold;
  }
  // Notified after the lock is released, so the woken task does not run straight into a held
  // mutex.
  if (wake) wake_.notify_one();
}

std::optional<AppLaunched> UsageTracker::take_launch_event(LaunchTrigger trigger,
                                                           bool with_cold_start) {
  auto state = state_.lock();
  // Test and set share one lock, so of two concurrent callers only one gets the event. If the
  // first call comes without the cold start, that figure is gone for the run.
  if (state->launch_recorded) return std::nullopt;
  state->launch_recorded = true;
  AppLaunched event{trigger, first_run_, std::nullopt};
  if (with_cold_start) event.cold_start = elapsed(start_, clock_.monotonic());
  return event;
}

bool UsageTracker::launch_recorded() {
  return state_.lock()->launch_recorded;
}

void UsageTracker::set_usage_sink(bool enabled, cli::CliTool tool) {
  {
    auto state = state_.lock();
    // The tool is stored even when usage data is off, so a later `set_tracking_mode(true)` has
    // something to send with.
    state->sink = std::move(tool);
    state->mode = enabled ? TrackingMode::On : TrackingMode::Off;
    if (!enabled) state->queue.clear();
  }
  if (enabled) wake_.notify_one();
}

void UsageTracker::set_tracking_mode(bool enabled) {
  auto state = state_.lock();
  state->mode = enabled ? TrackingMode::On : TrackingMode::Off;
  if (!enabled) state->queue.clear();
}

TrackingMode UsageTracker::mode() {
  return state_.lock()->mode;
}

void UsageTracker::note_window_focus(std::string_view label, bool gained) {
  auto state = state_.lock();
  telemetry::note_window_focus(state->focus, label, gained, clock_.monotonic());
}

UsageTotals UsageTracker::usage_totals() {
  auto state = state_.lock();
  // One reading serves both totals, so the focused time is not measured at a later instant than
  // the running time.
  const Instant now = clock_.monotonic();
  return UsageTotals{elapsed(state->focus.run_start, now), focused_total(state->focus, now)};
}

void UsageTracker::record_heartbeat_if_due() {
  std::optional<AppHeartbeat> heartbeat;
  {
    auto state = state_.lock();
    heartbeat = take_heartbeat(state->focus, clock_.monotonic(), timing_.heartbeat);
  }
  // Recorded outside the block above because `record_usage_event` takes the same mutex itself.
  if (heartbeat) record_usage_event(*heartbeat);
}

std::vector<UsageEvent> UsageTracker::queued_events() {
  auto state = state_.lock();
  return {state->queue.begin(), state->queue.end()};
}

std::optional<UsageTracker::Batch> UsageTracker::take_batch(
    const std::optional<cli::CliTool>& fallback) {
  auto state = state_.lock();
  std::optional<cli::CliTool> tool;
  switch (state->mode) {
    case TrackingMode::Undecided:
      tool = fallback;
      break;
    case TrackingMode::On:
      tool = state->sink;
      break;
    case TrackingMode::Off:
      break;
  }
  // Without a tool the events stay queued, for example while the mode is undecided and no fallback
  // was given.
  if (!tool || state->queue.empty()) return std::nullopt;
  Batch batch{std::move(*tool), {}};
  // With 150 events waiting, the first call takes 100 and the next takes 50. They leave the queue
  // before the send, so events recorded meanwhile line up behind them.
  const std::size_t n = std::min(state->queue.size(), usage_batch_max);
  batch.events.assign(std::make_move_iterator(state->queue.begin()),
                      std::make_move_iterator(state->queue.begin() + n));
  state->queue.erase(state->queue.begin(), state->queue.begin() + n);
  return batch;
}

void UsageTracker::put_back(std::vector<UsageEvent> events) {
  auto state = state_.lock();
  // Usage data was switched off meanwhile: the events are not kept.
  if (state->mode == TrackingMode::Off) return;
  // The returned events are older than anything recorded since, so they go to the front. Trimming
  // then hits them first: 100 returned to 150 waiting makes 250, and the 50 oldest of the returned
  // ones are dropped.
  state->queue.insert(state->queue.begin(), std::make_move_iterator(events.begin()),
                      std::make_move_iterator(events.end()));
  trim_to_max(state->queue);
}

void UsageTracker::turn_off() {
  auto state = state_.lock();
  state->mode = TrackingMode::Off;
  state->queue.clear();
}

Task<std::size_t> UsageTracker::send_impl(std::optional<cli::CliTool> fallback) {
  auto guard = co_await send_lock_.lock();
  std::size_t handed_over = 0;
  while (auto batch = take_batch(fallback)) {
    std::string lines;
    for (const auto& event : batch->events) lines += usage_wire_line(event);
    // Only the tool and the text are moved away; `batch->events` must stay whole for the put-back
    // and the counts below.
    auto answer = co_await sender_(std::move(batch->tool), std::move(lines));
    if (!answer) {
      const std::string text = cli::cli_error_text(answer.error());
      if (worth_retrying(answer.error())) {
        logs::telemetry()->warn("could not hand usage events to the CLI: {}", text);
        put_back(std::move(batch->events));
      } else {
        logs::telemetry()->warn("`desktop track` failed; dropped {} usage event(s): {}",
                                batch->events.size(), text);
      }
      // Leaving the loop matters after a put-back: `take_batch` would otherwise return the same
      // events at once and retry without a pause.
      break;
    }
    if (answer->disabled) {
      logs::telemetry()->info("usage data is off on this machine; the app stops sending it");
      turn_off();
      break;
    }
    if (answer->rejected > 0) {
      logs::telemetry()->warn("the CLI refused {} usage event(s)", answer->rejected);
    }
    // Refused events count too, since the tool did see them.
    handed_over += batch->events.size();
  }
  co_return handed_over;
}

namespace detail {

Task<void> run_usage_tracking(std::shared_ptr<UsageTracker> tracker) {
  // Fetched before the loop because `co_await` is not allowed inside a catch handler.
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  for (;;) {
    try {
      co_await (tracker->woken() || sleep_for(tracker->timing().tick));
      tracker->record_heartbeat_if_due();
      // With no fallback, nothing is sent while the mode is undecided; the events wait for the
      // sink or the quit flush.
      co_await tracker->send_usage_events(std::nullopt);
    } catch (const std::exception& e) {
      // Cancelling the task is how it ends; anything else must not end it.
      if (cancel.cancelled() != asio::cancellation_type::none) co_return;
      logs::telemetry()->warn("handing usage events over failed: {}", e.what());
    }
  }
}

Task<void> flush_usage_events(std::shared_ptr<UsageTracker> tracker,
                              std::function<std::optional<cli::CliTool>()> find_fallback) {
  Deadline deadline(tracker->timing().flush_limit);
  const TrackingMode mode = tracker->mode();
  if (mode == TrackingMode::Off) co_return;
  std::optional<cli::CliTool> fallback;
  if (mode == TrackingMode::Undecided && find_fallback) fallback = find_fallback();
  // The send may first have to wait for the send lock held by a periodic hand-over, and that wait
  // counts against the limit. Index 1 means the deadline finished first.
  auto finished = co_await (tracker->send_usage_events(std::move(fallback)) || deadline.wait());
  if (finished.index() == 1) {
    logs::shell_tracking()->info("quit before every usage event was handed over");
  }
}

}  // namespace detail

}  // namespace tessellon::telemetry

#pragma once
// The usage tracker: where usage events wait before they leave the app. It keeps at most 200
// events, follows the tool's word on whether usage data is collected (the tracking mode), keeps
// the focus clock, and hands the events to the tool in batches of at most 100 through
// `desktop track --json`. A long-lived task sends every 30 s, or at once when 100 events wait;
// at quit a last flush gets 2 s.
//
// Locks: the tracker's mutex ("usage") is taken for short steps only, never across a wait. The
// send lock is held for the whole of one hand-over, tool run included, so the periodic send and
// the quit flush never overlap and events reach the tool in order. Where both are held, the
// send lock comes first.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.hpp"
#include "cli/service_replies.hpp"
#include "cli/tool.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/channels.hpp"
#include "runtime/named_lock.hpp"
#include "runtime/task.hpp"
#include "telemetry/focus_clock.hpp"
#include "telemetry/usage_event.hpp"

namespace tessellon::telemetry {

inline constexpr std::size_t usage_queue_max = 200;
inline constexpr std::size_t usage_batch_max = 100;
// Waiting events that wake the tracking task before its tick.
inline constexpr std::size_t usage_wake_threshold = 100;

// Undecided until the tool has said whether it takes usage data.
enum class TrackingMode { Undecided, On, Off };

// Periods and limits, shortened by tests. The `desktop track` run's own limit (10 s) belongs to
// the verb.
struct Timing {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(30);
  std::chrono::seconds heartbeat = std::chrono::seconds(1800);
  std::chrono::steady_clock::duration flush_limit = std::chrono::seconds(2);
};

// The clocks the tracker reads: monotonic for the focus clock and the heartbeat, the wall clock
// for event time stamps.
struct UsageClock {
  std::function<Instant()> monotonic;
  std::function<std::chrono::system_clock::time_point()> wall;

  static UsageClock system();
};

// Hands one batch (wire lines, one per event) to the tool and gives its answer.
using TrackSender = std::function<Task<std::expected<cli::TrackResult, cli::CliError>>(
    cli::CliTool tool, std::string events)>;

struct TrackerOptions {
  Timing timing;
  UsageClock clock = UsageClock::system();
  TrackSender sender;  // empty: the tool's `desktop track` verb
};

// The time since the run started and the focused time within it.
struct UsageTotals {
  Duration running{};
  Duration focused{};
};

// What the tracker's mutex guards.
struct TrackerState {
  std::deque<UsageEvent> queue;  // oldest first
  std::optional<cli::CliTool> sink;
  FocusClock focus;
  bool launch_recorded = false;
  TrackingMode mode = TrackingMode::Undecided;
};

class UsageTracker {
 public:
  // Draws the run id and takes the start instant. `first_run`: the settings read at start did
  // not have `firstRunDone` set.
  explicit UsageTracker(bool first_run, TrackerOptions options = {});
  UsageTracker(const UsageTracker&) = delete;
  UsageTracker& operator=(const UsageTracker&) = delete;

  const std::string& run_id() const { return run_id_; }
  Instant start() const { return start_; }
  bool first_run() const { return first_run_; }
  const Timing& timing() const { return timing_; }
  const UsageClock& clock() const { return clock_; }

  // Keeps the event, or drops it while the mode is off; the oldest give way beyond 200. Wakes
  // the tracking task when the mode is on and 100 or more wait. Never waits on input or output,
  // never fails; callable from any thread.
  void record_usage_event(const UsageEventKind& kind);

  // "app.launched" the first time it is asked in a run, nothing afterwards; the caller records
  // it. With `with_cold_start`, the time since the start instant goes in.
  std::optional<AppLaunched> take_launch_event(LaunchTrigger trigger, bool with_cold_start);
  bool launch_recorded();

  // The tool answered `desktop hello`: it becomes the tool to send with, and the mode follows
  // its word (on when usage data is enabled; off, with the queue emptied, otherwise). Turning
  // on wakes the tracking task.
  void set_usage_sink(bool enabled, cli::CliTool tool);
  // Usage data was switched on or off through the tool: the tool to send with stays, no wake-up.
  void set_tracking_mode(bool enabled);
  TrackingMode mode();

  // Window focus changes, from the main thread.
  void note_window_focus(std::string_view label, bool gained);
  UsageTotals usage_totals();

  // Records "app.heartbeat" when one is due; the tracking task calls it every pass.
  void record_heartbeat_if_due();

  // Ends the tracking task's current (or next) wait at once.
  void wake() { wake_.notify_one(); }
  Task<void> woken() { return wake_.notified(); }

  // A copy of the waiting events, oldest first.
  std::vector<UsageEvent> queued_events();

  // Hands the waiting events to the tool, batch after batch, under the send lock: with the
  // sink tool while the mode is on, with `fallback` while it is undecided, not at all while it
  // is off. The first batch that goes wrong ends the hand-over. Gives the number of events the
  // tool saw.
  Task<std::size_t> send_usage_events(std::optional<cli::CliTool> fallback) {
    return send_impl(std::move(fallback));
  }

 private:
  struct Batch {
    cli::CliTool tool;
    std::vector<UsageEvent> events;
  };

  // g++ 12 destroys a temporary passed straight to a coroutine twice: the public entry point
  // hands its argument over by move.
  Task<std::size_t> send_impl(std::optional<cli::CliTool> fallback);
  std::optional<Batch> take_batch(const std::optional<cli::CliTool>& fallback);
  void put_back(std::vector<UsageEvent> events);
  void turn_off();

  const std::string run_id_;
  const Instant start_;
  const bool first_run_;
  const Timing timing_;
  const UsageClock clock_;
  const TrackSender sender_;
  NamedMutex<TrackerState> state_;
  Notify wake_;
  AsyncLock send_lock_;
};

namespace detail {
Task<void> run_usage_tracking(std::shared_ptr<UsageTracker> tracker);
Task<void> flush_usage_events(std::shared_ptr<UsageTracker> tracker,
                              std::function<std::optional<cli::CliTool>()> find_fallback);
}  // namespace detail

// The long-lived tracking task: every tick (or wake-up) it records a due heartbeat and hands
// the waiting events over. It never ends by itself.
inline Task<void> run_usage_tracking(std::shared_ptr<UsageTracker> tracker) {
  return detail::run_usage_tracking(std::move(tracker));
}

// The quit-time hand-over, ended within the flush limit (2 s): a hand-over still running then
// is abandoned (its tool run stopped, a batch in flight lost). Only while the mode is
// undecided is `find_fallback` asked for a tool of its own.
inline Task<void> flush_usage_events(std::shared_ptr<UsageTracker> tracker,
                                     std::function<std::optional<cli::CliTool>()> find_fallback) {
  return detail::flush_usage_events(std::move(tracker), std::move(find_fallback));
}

}  // namespace tessellon::telemetry

#pragma once
// How long the app runs and how long any of its windows has focus: focused time counts once,
// however many windows have focus at the same time. Pure bookkeeping over given instants, so
// its tests need no clock.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "telemetry/usage_event.hpp"

namespace tessellon::telemetry {

using Instant = std::chrono::steady_clock::time_point;

struct FocusClock {
  std::set<std::string, std::less<>> focused;  // labels of the windows that have focus
  std::optional<Instant> focused_since;        // set while `focused` is not empty
  Instant run_start;
  Duration accumulated{};  // focused time of the spans that have ended
  Instant last_heartbeat;
  Duration focused_at_last_heartbeat{};

  // At start `main` has focus, from the start instant.
  static FocusClock started_at(Instant start);
};

// The time from `from` to `to`, zero when the clock reads earlier.
Duration elapsed(Instant from, Instant to);

// A window gained or lost focus at `now`.
void note_window_focus(FocusClock& clock, std::string_view label, bool gained, Instant now);

// The focused time up to `now`.
Duration focused_total(const FocusClock& clock, Instant now);

// The heartbeat due at `now`, when at least `period` passed since the last one (in whole
// seconds); taking it starts the next period.
std::optional<AppHeartbeat> take_heartbeat(FocusClock& clock, Instant now,
                                           std::chrono::seconds period);

}  // namespace tessellon::telemetry

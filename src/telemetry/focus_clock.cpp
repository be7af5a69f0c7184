/*
 * Adds up the time during which at least one window has focus and reports it in heartbeats. A span
 * opens when the set of focused labels stops being empty and is added to `accumulated` when it
 * empties again. A total also counts the span still open, and a heartbeat reports how far that
 * total has grown since the last one.
 */
#include "telemetry/focus_clock.hpp"

namespace tessellon::telemetry {

FocusClock FocusClock::started_at(Instant start) {
  FocusClock clock;
  clock.focused.emplace("main");
  clock.focused_since = start;
  clock.run_start = start;
  clock.last_heartbeat = start;
  return clock;
}

Duration elapsed(Instant from, Instant to) {
  if (to <= from) return Duration::zero();
  return std::chrono::duration_cast<Duration>(to - from);
}

void note_window_focus(FocusClock& clock, std::string_view label, bool gained, Instant now) {
  const bool was_focused = !clock.focused.empty();
  if (gained) {
    clock.focused.emplace(label);
  } else if (auto it = clock.focused.find(label); it != clock.focused.end()) {
    clock.focused.erase(it);
  }
  const bool is_focused = !clock.focused.empty();
  // If a second window gains focus before the first loses it, the set never empties and the span
  // runs on. A repeated gain or loss changes nothing.
  if (was_focused && !is_focused) {
    if (clock.focused_since) clock.accumulated += elapsed(*clock.focused_since, now);
    clock.focused_since.reset();
  } else if (!was_focused && is_focused) {
    clock.focused_since = now;
  }
}

Duration focused_total(const FocusClock& clock, Instant now) {
  Duration total = clock.accumulated;
  if (clock.focused_since) total += elapsed(*clock.focused_since, now);
  return total;
}

std::optional<AppHeartbeat> take_heartbeat(FocusClock& clock, Instant now,
                                           std::chrono::seconds period) {
  const Duration since = elapsed(clock.last_heartbeat, now);
  // With a period of 60 seconds, 59.9 is floored to 59 and gives nothing.
  if (std::chrono::floor<std::chrono::seconds>(since) < period) return std::nullopt;
  const Duration total = focused_total(clock, now);
  const Duration focused = total > clock.focused_at_last_heartbeat
                               ? total - clock.focused_at_last_heartbeat
                               : Duration::zero();
  // The next period counts from now, so a late heartbeat is not followed by a burst to catch up.
  clock.last_heartbeat = now;
  clock.focused_at_last_heartbeat = total;
  return AppHeartbeat{since, focused};
}

}  // namespace tessellon::telemetry

#pragma once
// When a transfer counts as stalled: no data for a whole limit, also before the first byte.
// A plain value; the transfer's own loop drives it, so it needs no runtime to run.

#include <chrono>
#include <optional>

namespace tessellon::updater {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StallWatch(Clock::time_point start, Clock::duration limit) : last_data_(start), limit_(limit) {}

  void data_arrived(Clock::time_point now) { last_data_ = now; }
  // None once `limit` or more passed without data; else how long until it would have.
  std::optional<Clock::duration> time_left(Clock::time_point now) const {
    const auto quiet = now - last_data_;
    if (quiet >= limit_) return std::nullopt;
    return limit_ - quiet;
  }

 private:
  Clock::time_point last_data_;
  Clock::duration limit_;
};

}  // namespace tessellon::updater

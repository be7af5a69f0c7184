#pragma once
// Time limits for awaited races: `co_await (work() || deadline.wait())`.

#include <chrono>
#include <optional>

#include "runtime/asio.hpp"

namespace tessellon {

// Sleeps for `d` (cancellable).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A point in time fixed when made. A limit whose end would overflow the clock never passes;
// so does a deadline made without a limit.
class Deadline {
 public:
  explicit Deadline(std::optional<std::chrono::steady_clock::duration> limit);
  // Ends when the deadline passes.
  Task<void> wait();
  bool never() const { return never_; }
  std::chrono::steady_clock::time_point at() const { return at_; }

 private:
  std::chrono::steady_clock::time_point at_;
  bool never_;
};

}  // namespace tessellon

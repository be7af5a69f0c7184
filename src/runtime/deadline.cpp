/*
 * Fixes a time limit as a point on the steady clock and awaits it with a timer on the calling
 * task's executor.
 */
#include "runtime/deadline.hpp"

#include <algorithm>

namespace tessellon {

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_task);
}

Deadline::Deadline(std::optional<std::chrono::steady_clock::duration> limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A negative limit counts as zero, so the deadline has passed from the start.
  const auto d = limit ? std::max(*limit, Clock::duration::zero()) : Clock::duration::zero();
  // Compared with the room left on the clock, because adding first could overflow.
  never_ = !limit || d > Clock::time_point::max() - now;
  at_ = never_ ? Clock::time_point::max() : now + d;
}

Task<void> Deadline::wait() {
  asio::steady_timer timer(co_await asio::this_coro::executor, at_);
  co_await timer.async_wait(use_task);
}

}  // namespace tessellon

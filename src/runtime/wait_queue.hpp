#pragma once
// Parked tasks waiting for a condition on shared state. The state lives under the queue's mutex;
// a waiter checks its condition under that mutex, parks when it does not hold, and checks again
// when woken. A cancelled waiter leaves the queue at once and takes nothing with it: a wake-up it
// received but can no longer use is passed on to the next waiter.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/asio.hpp"

namespace tessellon {

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  static std::shared_ptr<WaitQueue> make() { return std::shared_ptr<WaitQueue>(new WaitQueue()); }

  std::mutex& mutex() { return mu_; }

  // Returns once `ready` (called with the mutex held) holds. `ready` may change the state, for
  // example take a permit; it is never called once the wait was cancelled.
  Task<void> wait_until(std::function<bool()> ready) { return wait_impl(std::move(ready)); }

  // Call after changing the state, without the mutex held.
  void wake_one();
  void wake_all();

  // Ends the queue for good: every parked waiter leaves at once with operation_aborted, and so
  // does every later wait. A parked task is held by the queue alone, and often holds the queue's
  // owner: one that nothing wakes any more would keep both alive for ever.
  void close();
  bool closed() const;

 private:
  // Resumes the parked task with a result; empty once used.
  using Resume = std::function<void(error_code)>;
  struct Waiter {
    Resume resume;
  };

  WaitQueue() = default;
  // The coroutine behind wait_until: g++ 12 destroys a temporary passed straight to a
  // coroutine twice, so it only ever gets a moved argument.
  Task<void> wait_impl(std::function<bool()> ready);
  Task<void> park(const std::function<bool()>& ready, bool& was_ready);
  void cancel(const std::weak_ptr<Waiter>& waiter);
  template <class Handler>
  static Resume make_resume(Handler handler);

  mutable std::mutex mu_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  bool closed_ = false;
};

}  // namespace tessellon

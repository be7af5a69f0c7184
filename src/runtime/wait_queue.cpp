/*
 * Parks coroutines until a condition on shared state holds. `wait_impl` loops over `park`, which
 * either completes at once or leaves a `Waiter` in the queue. Waking, cancelling and closing all
 * take the waiter's `Resume` out under the mutex, so just one of them resumes it, and they call it
 * after unlocking.
 */
#include "runtime/wait_queue.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/system/system_error.hpp>
#include <vector>

namespace tessellon {

template <class Handler>
WaitQueue::Resume WaitQueue::make_resume(Handler handler) {
  // std::function needs a copyable callable and the handler may be move-only, so it sits behind a
  // shared pointer. The result can be called once: the first call empties the holder.
  auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
  return [held](error_code ec) {
    Handler h = std::move(**held);
    held->reset();
    auto ex = asio::get_associated_executor(h);
    asio::post(ex, [h = std::move(h), ec]() mutable {
      // The slot belongs to the waiter's strand: release our cancellation hook there.
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    });
  };
}

Task<void> WaitQueue::park(const std::function<bool()>& ready, bool& was_ready) {
  co_await asio::async_initiate<decltype(use_task), void(error_code)>(
      [this, &ready, &was_ready](auto handler) {
        // The check and the queueing share one lock, so a state change made under the mutex cannot
        // fall between them and leave the waiter asleep.
        std::unique_lock lock(mu_);
        if (closed_) {
          lock.unlock();
          make_resume(std::move(handler))(asio::error::operation_aborted);
          return;
        }
        if (ready()) {
          was_ready = true;
          lock.unlock();
          make_resume(std::move(handler))({});
          return;
        }
        // Read the slot before the handler is moved away on the next lines.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>();
        waiter->resume = make_resume(std::move(handler));
        waiters_.push_back(waiter);
        lock.unlock();
        if (slot.is_connected()) {
          // The hook holds the waiter weakly, so a cancel that comes after the waiter is gone
          // finds nothing to do.
          slot.assign([self = shared_from_this(), weak = std::weak_ptr<Waiter>(waiter)](
                          asio::cancellation_type) { self->cancel(weak); });
        }
      },
      use_task);
}

Task<void> WaitQueue::wait_impl(std::function<bool()> ready) {
  for (;;) {
    bool was_ready = false;
    co_await park(ready, was_ready);
    // `ready` has already run inside `park` and may have taken a permit. Leave before the
    // cancellation check, or that permit would be lost.
    if (was_ready) co_return;
    // Woken. When our task was cancelled meanwhile, the wake-up goes to someone else.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      wake_one();
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    std::unique_lock lock(mu_);
    if (closed_) throw boost::system::system_error(asio::error::operation_aborted);
    // Another task may have used up the state between the wake-up and this check; then the loop
    // parks again, at the back of the queue.
    if (ready()) co_return;
  }
}

void WaitQueue::cancel(const std::weak_ptr<Waiter>& weak) {
  auto waiter = weak.lock();
  if (!waiter) return;
  std::unique_lock lock(mu_);
  if (!waiter->resume) return;  // already woken; it will pass the wake-up on
  // Leaving the queue here keeps a later `wake_one` from being spent on a cancelled waiter.
  std::erase(waiters_, waiter);
  Resume resume = std::exchange(waiter->resume, nullptr);
  lock.unlock();
  resume(asio::error::operation_aborted);
}

void WaitQueue::wake_one() {
  std::unique_lock lock(mu_);
  while (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    if (!waiter->resume) continue;
    Resume resume = std::exchange(waiter->resume, nullptr);
    lock.unlock();
    resume({});
    return;
  }
}

void WaitQueue::wake_all() {
  std::vector<Resume> resumes;
  {
    std::lock_guard lock(mu_);
    for (auto& waiter : waiters_) {
      // With three waiters and one permit, all three resume, the first to check takes it and the
      // other two park again.
      if (waiter->resume) resumes.push_back(std::exchange(waiter->resume, nullptr));
    }
    waiters_.clear();
  }
  for (auto& resume : resumes) resume({});
}

void WaitQueue::close() {
  std::vector<Resume> resumes;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock that empties the queue, so no waiter can park after the last
    // wake-up.
    closed_ = true;
    for (auto& waiter : waiters_) {
      if (waiter->resume) resumes.push_back(std::exchange(waiter->resume, nullptr));
    }
    waiters_.clear();
  }
  for (auto& resume : resumes) resume(asio::error::operation_aborted);
}

bool WaitQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace tessellon

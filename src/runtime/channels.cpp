/*
 * Both signals set a flag under the queue's mutex, then wake after releasing it; waiters pass
 * wait_until a predicate on that flag.
 */
#include "runtime/channels.hpp"

namespace tessellon {

void Notify::notify_one() {
  {
    std::lock_guard lock(queue_->mutex());
    permit_ = true;
  }
  queue_->wake_one();
}

Task<void> Notify::notified() {
  auto queue = queue_;
  // The predicate uses permit_ through this, so the Notify must outlive the wait; the local copy
  // keeps only the queue alive.
  std::function<bool()> ready = [this] { return std::exchange(permit_, false); };
  co_await queue->wait_until(std::move(ready));
}

bool OneShotSender::fire() {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->queue->mutex());
    if (state_->fired) return false;
    state_->fired = true;
  }
  state_->queue->wake_all();
  return true;
}

Task<void> OneShotReceiver::wait() {
  // Without a sender nothing can fire: park on a queue that nobody ever wakes.
  auto state = state_ ? state_ : std::make_shared<OneShotState>();
  // Unlike a permit, fired is not reset by reading, so later waits pass too.
  std::function<bool()> ready = [state] { return state->fired; };
  co_await state->queue->wait_until(std::move(ready));
}

std::pair<OneShotSender, OneShotReceiver> make_one_shot() {
  auto state = std::make_shared<OneShotState>();
  return {OneShotSender(state), OneShotReceiver(state)};
}

}  // namespace tessellon

#pragma once
// Small async channels between tasks: a watch (the latest value, with change wake-ups),
// a notifier that keeps one stored wake-up, and a one-shot signal whose dropped sender never
// fires. All of them may be used from any thread; waits honour Asio cancellation.

#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/wait_queue.hpp"

namespace tessellon {

// Wakes one waiter; when nobody waits, one wake-up is stored for the next wait (more coalesce).
class Notify {
 public:
  void notify_one();
  Task<void> notified();

 private:
  std::shared_ptr<WaitQueue> queue_ = WaitQueue::make();
  bool permit_ = false;  // under queue_->mutex()
};

// The latest value of T; receivers wait for a value newer than the one they last saw.
template <class T>
class Watch {
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    std::shared_ptr<WaitQueue> queue = WaitQueue::make();
    T value;  // under queue->mutex()
    std::uint64_t version = 0;
  };

 public:
  class Receiver {
   public:
    // The current value; it counts as seen.
    T borrow_and_update() {
      std::lock_guard lock(state_->queue->mutex());
      seen_ = state_->version;
      return state_->value;
    }
    T borrow() const {
      std::lock_guard lock(state_->queue->mutex());
      return state_->value;
    }
    bool has_changed() const {
      std::lock_guard lock(state_->queue->mutex());
      return state_->version != seen_;
    }
    // Returns once a value newer than the last seen one was sent (at once if one already was).
    Task<void> changed() {
      auto state = state_;
      // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
      std::function<bool()> ready = [this, state] {
        if (state->version == seen_) return false;
        seen_ = state->version;
        return true;
      };
      co_await state->queue->wait_until(std::move(ready));
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

  // A receiver that has seen the current value.
  Receiver subscribe() {
    std::lock_guard lock(state_->queue->mutex());
    return Receiver(state_, state_->version);
  }

  // Replaces the value and wakes every receiver.
  void send_replace(T value) {
    send_modify([&](T& v) { v = std::move(value); });
  }
  template <class F>
  void send_modify(F&& change) {
    {
      std::lock_guard lock(state_->queue->mutex());
      change(state_->value);
      ++state_->version;
    }
    state_->queue->wake_all();
  }
  T borrow() const {
    std::lock_guard lock(state_->queue->mutex());
    return state_->value;
  }

 private:
  std::shared_ptr<State> state_;
};

// A one-shot signal. `fire` wakes the receiver once and for all; a sender dropped without
// firing never wakes it, so a wait on such a receiver only ends by cancellation.
struct OneShotState {
  std::shared_ptr<WaitQueue> queue = WaitQueue::make();
  bool fired = false;  // under queue->mutex()
};

class OneShotSender {
 public:
  OneShotSender() = default;
  // True when this call fired the signal (a second call does nothing).
  bool fire();

 private:
  friend std::pair<OneShotSender, class OneShotReceiver> make_one_shot();
  explicit OneShotSender(std::shared_ptr<OneShotState> s) : state_(std::move(s)) {}
  std::shared_ptr<OneShotState> state_;
};

class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  // Ends when the sender fired. A default receiver has no sender: it never ends by itself.
  Task<void> wait();

 private:
  friend std::pair<OneShotSender, OneShotReceiver> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<OneShotState> s) : state_(std::move(s)) {}
  std::shared_ptr<OneShotState> state_;
};

std::pair<OneShotSender, OneShotReceiver> make_one_shot();

}  // namespace tessellon

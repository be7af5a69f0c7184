#pragma once
// An async mutex for tasks: waiting for it suspends the task instead of blocking a worker.
// This is the one lock that may be held across a wait.

#include <memory>

#include "runtime/wait_queue.hpp"

namespace tessellon {

class AsyncLock {
  struct State {
    std::shared_ptr<WaitQueue> queue = WaitQueue::make();
    bool locked = false;  // under queue->mutex()
  };

 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : state_(std::move(o.state_)) {}
    Guard& operator=(Guard&& o) noexcept {
      release();
      state_ = std::move(o.state_);
      return *this;
    }
    ~Guard() { release(); }

   private:
    friend class AsyncLock;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void release() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->queue->mutex());
        state_->locked = false;
      }
      state_->queue->wake_one();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  Task<Guard> lock() {
    auto state = state_;
    std::function<bool()> ready = [state] {
      if (state->locked) return false;
      state->locked = true;
      return true;
    };
    co_await state->queue->wait_until(std::move(ready));
    co_return Guard(state);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessellon

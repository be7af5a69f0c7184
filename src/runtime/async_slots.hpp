#pragma once
// A fixed number of slots that tasks wait for in turn: at most that many of them do a kind of
// work at once. A slot goes back when its holder drops it; a waiter whose task is cancelled
// leaves the line at once, and so do all waiters once the slots are closed.

#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/wait_queue.hpp"

namespace tessellon {

class AsyncSlots {
  struct State {
    std::shared_ptr<WaitQueue> queue = WaitQueue::make();
    std::size_t free = 0;  // under queue->mutex()
  };

 public:
  class Slot {
   public:
    Slot(Slot&& o) noexcept : state_(std::move(o.state_)) {}
    Slot& operator=(Slot&& o) noexcept {
      release();
      state_ = std::move(o.state_);
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

   private:
    friend class AsyncSlots;
    explicit Slot(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void release() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->queue->mutex());
        ++state_->free;
      }
      state_->queue->wake_one();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  explicit AsyncSlots(std::size_t count) : state_(std::make_shared<State>()) {
    state_->free = count;
  }

  // Waits until a slot is free and takes it.
  Task<Slot> take() {
    auto state = state_;
    // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<bool()> ready = [state] {
      if (state->free == 0) return false;
      --state->free;
      return true;
    };
    co_await state->queue->wait_until(std::move(ready));
    co_return Slot(state);
  }

  // Closes the slots for good (at quit): the tasks waiting for one and every later taker fail at
  // once with operation_aborted.
  void close() { state_->queue->close(); }
  bool closed() const { return state_->queue->closed(); }

  std::size_t free() const {
    std::lock_guard lock(state_->queue->mutex());
    return state_->free;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessellon

#pragma once
// Spawning tasks. Every task runs on a strand of its own, so the branches of an awaited race
// (`a || b`) never run at the same time, while different tasks spread over the workers: a step
// that takes long holds up only its own task, since an idle worker takes the timers, reads and
// wake-ups that come meanwhile. It still takes a worker away from the others; work that waits on
// the disk or a lock belongs on the blocking pool.
// A `JoinHandle` lets the spawner wait for a task (also with a time limit, by racing a timer),
// abort it (Asio terminal cancellation), or let it go on by itself: dropping the handle does
// not stop the task.

#include <exception>
#include <memory>
#include <utility>

#include "runtime/asio.hpp"
#include "runtime/wait_queue.hpp"
#include "util/logging.hpp"

namespace tessellon {

// The executor below any strands, so a task spawned from inside another gets a strand of its
// own instead of one nested in its spawner's.
Executor base_executor(const Executor& ex);
inline Executor task_strand(const Executor& ex) {
  return asio::make_strand(base_executor(ex));
}

namespace detail {
void log_task_failure(std::exception_ptr error);
}

// Runs a task on a new strand and forgets it; an exception that escapes it is logged.
template <class Awaitable>
void spawn_detached(const Executor& ex, Awaitable&& task) {
  asio::co_spawn(task_strand(ex), std::forward<Awaitable>(task),
                 [](std::exception_ptr e) { detail::log_task_failure(e); });
}

class JoinHandle {
 public:
  JoinHandle() = default;

  // Waits until the task has ended (normally, by failure or by abort).
  Task<void> join();
  // Asks the task to stop: its current wait ends with operation_aborted.
  void abort();
  bool valid() const { return state_ != nullptr; }
  bool finished() const;

  template <class Awaitable>
  friend JoinHandle spawn(const Executor& ex, Awaitable&& task);

 private:
  struct State {
    explicit State(Executor ex) : strand(std::move(ex)) {}
    void finish();
    Executor strand;
    asio::cancellation_signal cancel;
    std::shared_ptr<WaitQueue> queue = WaitQueue::make();
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state_;
};

// A task that belongs to its owner: when the owner lets go of it, the task is aborted, so
// nothing it holds (a pipe, a buffer) outlives the owner. Move-only.
class ScopedTask {
 public:
  ScopedTask() = default;
  ScopedTask(JoinHandle handle) : handle_(std::move(handle)) {}  // NOLINT: taking ownership
  ScopedTask(ScopedTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ScopedTask(const ScopedTask&) = delete;
  ScopedTask& operator=(const ScopedTask&) = delete;
  ~ScopedTask() { handle_.abort(); }

  Task<void> join() { return handle_.join(); }
  void abort() { handle_.abort(); }
  bool valid() const { return handle_.valid(); }
  bool finished() const { return handle_.finished(); }

 private:
  JoinHandle handle_;
};

// Runs a task on a new strand and gives a handle to it.
template <class Awaitable>
JoinHandle spawn(const Executor& ex, Awaitable&& task) {
  JoinHandle handle;
  handle.state_ = std::make_shared<JoinHandle::State>(task_strand(ex));
  auto state = handle.state_;
  asio::co_spawn(state->strand, std::forward<Awaitable>(task),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr e) {
                   detail::log_task_failure(e);
                   state->finish();
                 }));
  return handle;
}

}  // namespace tessellon

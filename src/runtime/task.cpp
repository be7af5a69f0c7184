/*
 * Lets a spawner wait for a task or abort it, through a state shared with the task's completion
 * handler. When the task ends, `finish` sets the flag, then wakes everyone parked in `join`.
 */
#include "runtime/task.hpp"

#include <boost/system/system_error.hpp>

namespace tessellon {

namespace detail {
void log_task_failure(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // An aborted task ends through operation_aborted: that is how cancelling looks, not a fault.
    if (e.code() == asio::error::operation_aborted) return;
    logging::get("tessellon_desktop_lib::runtime")->error("a task failed: {}", e.what());
  } catch (const std::exception& e) {
    logging::get("tessellon_desktop_lib::runtime")->error("a task failed: {}", e.what());
  } catch (...) {
    logging::get("tessellon_desktop_lib::runtime")->error("a task failed");
  }
}
}  // namespace detail

Executor base_executor(const Executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return s->get_inner_executor();
  }
  // Strands can be nested, so one layer comes off per call: a strand over a strand over the
  // io_context gives the io_context's own executor.
  if (auto* s = ex.target<asio::strand<Executor>>()) return base_executor(s->get_inner_executor());
  return ex;
}

void JoinHandle::State::finish() {
  {
    // `join` tests the flag under this mutex, so it either sees true or is already parked when
    // `wake_all` runs. Without the lock the wake-up could be missed.
    std::lock_guard lock(queue->mutex());
    finished = true;
  }
  queue->wake_all();
}

Task<void> JoinHandle::join() {
  if (!state_) co_return;
  auto state = state_;
  std::function<bool()> ready = [state] { return state->finished.load(); };
  co_await state->queue->wait_until(std::move(ready));
}

void JoinHandle::abort() {
  // `ScopedTask` also calls this on empty and finished handles, so both must do nothing.
  if (!state_ || state_->finished) return;
  auto state = state_;
  // The signal belongs to the task's strand: emit it there.
  asio::post(state->strand, [state] { state->cancel.emit(asio::cancellation_type::terminal); });
}

bool JoinHandle::finished() const {
  return state_ && state_->finished.load();
}

}  // namespace tessellon

#include "runtime/runtime.hpp"

#include <algorithm>

#include "runtime/blocking_stop.hpp"

namespace tessellon {

// The context runs with Asio's default concurrency hint: a worker that takes a completion while
// more work is ready wakes an idle worker for it, so one long step (a large reply parsed, a slow
// call) holds up neither the reactor's timers and reads nor the tasks it wakes. The hint 1 would
// keep everything a step sets off on its own thread until the step ends. Blocking work still
// goes to the blocking pool.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : work_(io_.get_executor()), blocking_(blocking_threads) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Blocking work that may run long ends: the tasks waiting on it were not destroyed, so their
  // own clean-up cannot end it.
  request_blocking_stop(blocking_);
  blocking_.stop();
  blocking_.join();
}

std::size_t Runtime::default_workers() {
  const auto hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw == 0 ? 2 : hw, 2, 4);
}

}  // namespace tessellon

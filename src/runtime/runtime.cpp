#include "runtime/runtime.hpp"

#include <algorithm>

#include "runtime/blocking_stop.hpp"

namespace tessellon {

// The concurrency hint 1 keeps the context's locking but lets the worker that takes a
// completion run what it sets off itself (the strand's next step, the reactor's next wait)
// instead of waking an idle worker to hand it over: one tool run stays on one thread from its
// spawn to its exit. Idle workers still wake for work handed in from outside (the main thread,
// the blocking pool). Steps must stay short, as they should anyway: what a step sets off waits
// for its end; blocking work goes to the blocking pool.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(1), work_(io_.get_executor()), blocking_(blocking_threads) {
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

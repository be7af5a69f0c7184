#pragma once
// The async runtime: an io_context run by a few worker threads, plus a separate pool for
// blocking work (file I/O, curl) so that tasks never stall the workers.

#include <cstddef>
#include <thread>
#include <vector>

#include "runtime/asio.hpp"

namespace tessellon {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = default_workers(), std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  Executor blocking_executor() { return blocking_.get_executor(); }
  asio::io_context& context() { return io_; }

  // Stops the workers and waits for them, then requests the blocking pool's stop
  // (`blocking_stop_token`) and waits for its threads. Tasks still waiting are not resumed.
  void shutdown();

  static std::size_t default_workers();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace tessellon

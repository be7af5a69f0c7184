/*
 * Keeps one process-wide set of timings behind a mutex and hands out copies, so a caller keeps the
 * values it read while another thread sets new ones.
 */
#include "shell/connections/connection_timing.hpp"

#include <mutex>

namespace tessellon::shell {

namespace {

std::mutex timing_lock;

ConnectionTiming& current() {
  static ConnectionTiming timing;
  return timing;
}

}  // namespace

ConnectionTiming connection_timing() {
  std::lock_guard lock(timing_lock);
  return current();
}

void set_connection_timing(const ConnectionTiming& timing) {
  std::lock_guard lock(timing_lock);
  current() = timing;
}

}  // namespace tessellon::shell

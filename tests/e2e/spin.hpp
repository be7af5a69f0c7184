#pragma once
// Turning the main loop in window tests until something holds, and with it the test's own task
// context when it has one.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "runtime/asio.hpp"

namespace tessellon::testing {

// Runs the main loop (and `io`, when given) until `done` holds; false when `limit` passed.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15),
                       asio::io_context* io = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    bool ran = false;
    if (io != nullptr) {
      io->restart();
      ran = io->poll() > 0;
    }
    if (!g_main_context_iteration(nullptr, FALSE) && !ran) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds span, asio::io_context* io = nullptr) {
  spin_until([] { return false; }, span, io);
}

}  // namespace tessellon::testing

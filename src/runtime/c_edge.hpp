#pragma once
// Where C calls into us (GLib sources, GTK and WebKit signal handlers, GIO callbacks) an
// exception must stop: unwinding through a C frame ends the process. Every such callback runs
// its body through `guard_c_edge`, which logs what escaped (a poisoned lock names itself) and
// gives the callback's fallback answer instead, so one fault costs one event, not the app.

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tessellon {

// Logs the exception in flight under the runtime's target, saying where it was stopped.
void log_c_edge_failure(std::string_view where, std::exception_ptr error) noexcept;

template <class F>
void guard_c_edge(std::string_view where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    log_c_edge_failure(where, std::current_exception());
  }
}

// The same for a callback that answers GLib: `fallback` when the body threw.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
R guard_c_edge(std::string_view where, F&& body, R fallback) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    log_c_edge_failure(where, std::current_exception());
    return fallback;
  }
}

}  // namespace tessellon

/*
 * Logs an exception stopped at a C boundary, rethrowing it to choose the message by type.
 */
#include "runtime/c_edge.hpp"

#include "runtime/named_lock.hpp"
#include "util/logging.hpp"

namespace tessellon {

void log_c_edge_failure(std::string_view where, std::exception_ptr error) noexcept {
  try {
    auto log = logging::get("tessellon_desktop_lib::runtime");
    // Nested because a handler's own log call may throw, which only an enclosing try can catch.
    try {
      std::rethrow_exception(error);
    } catch (const LockPoisoned& e) {
      log->error("{}: the lock \"{}\" is poisoned by an earlier failure", where, e.what());
    } catch (const std::exception& e) {
      log->error("{} failed: {}", where, e.what());
    } catch (...) {
      log->error("{} failed", where);
    }
  } catch (...) {
    // Logging itself failed; there is nobody left to tell.
  }
}

}  // namespace tessellon

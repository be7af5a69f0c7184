
/*
 * Waits for `first`, switches automatic checks on, then offers one at once and again after each
 * `every`, without end.
 */
#include "runtime/deadline.hpp"
#include "shell/navigation/updates_peer.hpp"

namespace tessellon::shell::detail {

Task<void> run_update_timer(ShellRef shell, std::chrono::milliseconds first,
                            std::chrono::milliseconds every) {
  co_await sleep_for(first);
  lock_shell_state(*shell)->automatic_checks = true;
  for (;;) {
    maybe_check_for_updates(shell);
    co_await sleep_for(every);
  }
}

}  // namespace tessellon::shell::detail

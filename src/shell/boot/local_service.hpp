#pragma once
// The local service: the app asks the tool to start it (or attach to the one that runs), adopts
// the loopback address the tool reports, and watches it. `ensure_local_service`,
// `check_local_service` and `restart_service` are declared with the other boot services.

#include <chrono>

#include "cli/hello_reply.hpp"
#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/boot_peer.hpp"

namespace tessellon::shell {

inline constexpr auto kWatchdogPeriod = std::chrono::seconds(30);

// Keeps the hello in the model, hands the tool to the usage tracker with the hello's word on
// usage data, and shows "Tessellon updated" when the tool's version grew since the last hello.
void store_hello(const ShellRef& shell, const cli::DesktopHello& hello);

// Forever: wait `period`, then check the service; the wait runs from the end of one check.
namespace detail {
Task<void> run_watchdog(ShellRef shell, std::chrono::milliseconds period);
}
inline Task<void> run_watchdog(ShellRef shell, std::chrono::milliseconds period = kWatchdogPeriod) {
  return detail::run_watchdog(std::move(shell), period);
}

}  // namespace tessellon::shell

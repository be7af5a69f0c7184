#pragma once
// The update timer: automatic update checks begin 15 s after boot first becomes ready, and the
// timer asks again every 60 s whether one is due. Whether a check is due, and the check itself,
// belong to `maybe_check_for_updates`.

#include <chrono>

#include "runtime/task.hpp"
#include "shell/shell.hpp"

namespace tessellon::shell {

inline constexpr auto kUpdateTimerFirst = std::chrono::seconds(15);
inline constexpr auto kUpdateTimerEvery = std::chrono::seconds(60);

namespace detail {
Task<void> run_update_timer(ShellRef shell, std::chrono::milliseconds first,
                            std::chrono::milliseconds every);
}

// Never ends: waits `first`, turns automatic checks on, offers a check, then offers one again
// after every `every`.
inline Task<void> run_update_timer(ShellRef shell,
                                   std::chrono::milliseconds first = kUpdateTimerFirst,
                                   std::chrono::milliseconds every = kUpdateTimerEvery) {
  return detail::run_update_timer(std::move(shell), first, every);
}

}  // namespace tessellon::shell

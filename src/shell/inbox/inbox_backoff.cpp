/*
 * Turns the length of the last run into the wait before the next.
 */
#include "shell/inbox/inbox_backoff.hpp"

#include <algorithm>

namespace tessellon::shell {

InboxTiming::Duration InboxBackoff::after_run(std::optional<InboxTiming::Duration> ran) {
  if (ran && *ran >= timing_.long_run) {
    short_runs_ = 0;
    return timing_.after_long_run;
  }
  if (short_runs_ < UINT32_MAX) ++short_runs_;
  // With the defaults, short runs in a row wait 10, 20, 40, then 60 s; the limit of 8 keeps the
  // shift small.
  const auto doublings = std::min<std::uint32_t>(short_runs_, 8);
  return std::min(timing_.step * (1 << doublings), timing_.most);
}

}  // namespace tessellon::shell

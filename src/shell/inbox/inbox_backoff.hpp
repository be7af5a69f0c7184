#pragma once
// How long the inbox listener waits before it starts the tool's stream again: a stream that
// keeps dying at once is restarted less and less often, one that ran a while soon.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessellon::shell {

struct InboxTiming {
  using Duration = std::chrono::steady_clock::duration;
  Duration long_run = std::chrono::seconds(60);       // a run this long resets the back-off
  Duration after_long_run = std::chrono::seconds(5);
  Duration step = std::chrono::seconds(5);            // doubled for each short run in a row
  Duration most = std::chrono::seconds(60);
};

class InboxBackoff {
 public:
  explicit InboxBackoff(InboxTiming timing = {}) : timing_(timing) {}
  // The wait after a run that lasted `ran`; none when it could not be measured (or there was
  // no run at all), which counts as a short run.
  InboxTiming::Duration after_run(std::optional<InboxTiming::Duration> ran);
  std::uint32_t short_runs() const { return short_runs_; }

 private:
  InboxTiming timing_;
  std::uint32_t short_runs_ = 0;
};

}  // namespace tessellon::shell

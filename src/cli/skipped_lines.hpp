#pragma once
// Warnings about lines of a streamed run that were skipped: the first is logged at once, later
// ones are counted and logged at most once a period with their count, so that a tool that floods
// its output with garbage cannot flood the log.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::cli {

class SkippedLines {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `now`: the clock; the steady clock when empty.
  explicit SkippedLines(Clock::duration period = std::chrono::seconds(1), Now now = {});

  // What to log: how many lines, and the reason of the last of them.
  struct Report {
    std::size_t count = 0;
    std::string reason;
    friend bool operator==(const Report&, const Report&) = default;
  };

  // `lines` more skipped lines: the report due now, or none while they wait in the count.
  std::optional<Report> skipped(std::string_view reason, std::size_t lines = 1);
  // The lines counted and not reported yet, if any.
  std::optional<Report> flush();

 private:
  std::optional<Report> take(Clock::time_point now);

  Clock::duration period_;
  Now now_;
  std::optional<Clock::time_point> last_report_;
  std::size_t pending_ = 0;
  std::string last_reason_;
};

}  // namespace tessellon::cli

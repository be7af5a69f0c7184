/*
 * Counts skipped lines and decides when a warning is due, keeping the count and the latest reason
 * between reports.
 */
#include "cli/skipped_lines.hpp"

namespace tessellon::cli {

SkippedLines::SkippedLines(Clock::duration period, Now now)
    : period_(period), now_(std::move(now)) {
  if (!now_) now_ = [] { return Clock::now(); };
}

std::optional<SkippedLines::Report> SkippedLines::skipped(std::string_view reason,
                                                          std::size_t lines) {
  pending_ += lines;
  last_reason_.assign(reason);
  const Clock::time_point now = now_();
  // With a 1 s period, single lines at 0, 0.4 and 1.0 s give a report of 1, none, then one of 2.
  if (last_report_ && now - *last_report_ < period_) return std::nullopt;
  return take(now);
}

std::optional<SkippedLines::Report> SkippedLines::flush() {
  return take(now_());
}

std::optional<SkippedLines::Report> SkippedLines::take(Clock::time_point now) {
  if (pending_ == 0) return std::nullopt;
  // A flush restarts the period too.
  last_report_ = now;
  Report report{pending_, std::move(last_reason_)};
  pending_ = 0;
  last_reason_.clear();
  return report;
}

}  // namespace tessellon::cli

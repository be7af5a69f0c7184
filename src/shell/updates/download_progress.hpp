#pragma once
// The progress of one app download: the whole percent to publish as chunks arrive, and the stall
// watch that gives up when no data came for a while. Plain values; the download task drives them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessellon::shell {

inline constexpr auto kDownloadStallLimit = std::chrono::seconds(120);
inline constexpr std::string_view kDownloadStalledText =
    "The download stopped receiving data. Try again.";

class DownloadPercent {
 public:
  // Adds a chunk; gives the whole percent to publish when it differs from the last one published
  // (or none was). Without a known total above zero the percent stays 0.
  std::optional<std::uint8_t> on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint8_t> published_;
};

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StallWatch(Clock::time_point start, Clock::duration limit) : last_data_(start), limit_(limit) {}

  void data_arrived(Clock::time_point now) { last_data_ = now; }
  // None once `limit` or more passed without data; else how long until it would have.
  std::optional<Clock::duration> time_left(Clock::time_point now) const;

 private:
  Clock::time_point last_data_;
  Clock::duration limit_;
};

}  // namespace tessellon::shell

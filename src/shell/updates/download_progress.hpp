#pragma once
// The progress of one app download: the whole percent to publish as chunks arrive.

#include <cstdint>
#include <optional>

namespace tessellon::shell {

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

}  // namespace tessellon::shell

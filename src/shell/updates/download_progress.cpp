#include "shell/updates/download_progress.hpp"

#include <algorithm>

namespace tessellon::shell {

std::optional<std::uint8_t> DownloadPercent::on_chunk(std::uint64_t length,
                                                      std::optional<std::uint64_t> total) {
  received_ += length;
  std::uint8_t percent = 0;
  if (total && *total > 0) {
    // Whole numbers, truncated; 128-bit so no size can overflow the product.
    const unsigned __int128 done = std::min(received_, *total);
    percent = static_cast<std::uint8_t>(done * 100 / *total);
  }
  if (published_ == percent) return std::nullopt;
  published_ = percent;
  return percent;
}

}  // namespace tessellon::shell

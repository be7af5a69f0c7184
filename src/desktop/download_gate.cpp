#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

DownloadGate::Verdict DownloadGate::admit(Clock::time_point now) {
  if (free_) {
    free_ = false;
    return {true, false};
  }
  if (click_ && now - *click_ <= kClickLasts && now >= *click_) {
    click_.reset();
    return {true, false};
  }
  const bool first = !last_refusal_ || now - *last_refusal_ > kBurstGap;
  last_refusal_ = now;
  return {false, first};
}

}  // namespace tessellon::desktop

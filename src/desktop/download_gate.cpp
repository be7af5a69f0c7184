#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

void DownloadGate::page_loaded(const LoadCause& cause) {
  free_ = cause.app;
  if (cause.gesture && gesture_ && gesture_->id == *cause.gesture && !gesture_->used) {
    gesture_->used = true;
    free_ = true;
  }
}

void DownloadGate::gesture_started(Clock::time_point now) {
  gesture_ = Gesture{.id = ++gestures_, .last = now};
}

void DownloadGate::gesture_went_on(Clock::time_point now) {
  if (gesture_ && now > gesture_->last) gesture_->last = now;
}

std::optional<std::uint64_t> DownloadGate::live_gesture(Clock::time_point now) const {
  if (!gesture_ || gesture_->used || now < gesture_->last || now - gesture_->last > kClickLasts) {
    return std::nullopt;
  }
  return gesture_->id;
}

DownloadGate::Verdict DownloadGate::admit(Clock::time_point now) {
  // A download in a gesture is that gesture's; the page's free one stays for later.
  if (live_gesture(now)) {
    gesture_->used = true;
    return {true, false};
  }
  if (free_) {
    free_ = false;
    return {true, false};
  }
  const bool first = !last_refusal_ || now - *last_refusal_ > kBurstGap;
  last_refusal_ = now;
  return {false, first};
}

}  // namespace tessellon::desktop

/*
 * Gestures get rising ids and sit in a ring of eight slots, where each new one overwrites the
 * gesture eight before it. A download started by the page spends the newest gesture first, then
 * the page's single free flag; one from a navigation can spend only the flag here. Whatever finds
 * neither is refused.
 */
#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

DownloadGate::Gesture* DownloadGate::newest() {
  auto& slot = recent_[gestures_ % recent_.size()];
  // Before any gesture the count is 0 and slot 0 is empty, so this gives null.
  return slot && slot->id == gestures_ ? &*slot : nullptr;
}

const DownloadGate::Gesture* DownloadGate::newest() const {
  const auto& slot = recent_[gestures_ % recent_.size()];
  return slot && slot->id == gestures_ ? &*slot : nullptr;
}

bool DownloadGate::take(std::uint64_t id) {
  auto& slot = recent_[id % recent_.size()];
  // Ids 3 and 11 share slot 3: the id check stops a late take(3) from spending gesture 11.
  if (!slot || slot->id != id || slot->used) return false;
  slot->used = true;
  return true;
}

void DownloadGate::page_loaded(bool free) {
  free_ = free;
}

void DownloadGate::gesture_started(Clock::time_point now) {
  ++gestures_;
  recent_[gestures_ % recent_.size()] = Gesture{.id = gestures_, .last = now};
}

void DownloadGate::gesture_went_on(Clock::time_point now) {
  if (Gesture* gesture = newest(); gesture && now > gesture->last) gesture->last = now;
}

std::optional<std::uint64_t> DownloadGate::live_gesture(Clock::time_point now) const {
  const Gesture* gesture = newest();
  if (!gesture || gesture->used || now < gesture->last || now - gesture->last > kClickLasts) {
    return std::nullopt;
  }
  return gesture->id;
}

DownloadGate::Verdict DownloadGate::refuse(Clock::time_point now) {
  // The gap runs from the previous refusal, so refusals at 0, 0.8 and 1.6 seconds log once.
  const bool first = !last_refusal_ || now - *last_refusal_ > kBurstGap;
  last_refusal_ = now;
  return {false, first};
}

DownloadGate::Verdict DownloadGate::admit(Clock::time_point now) {
  // A download in a gesture is that gesture's; the page's free one stays for later.
  if (const auto live = live_gesture(now)) {
    take(*live);
    return {true, false};
  }
  if (free_) {
    free_ = false;
    return {true, false};
  }
  return refuse(now);
}

DownloadGate::Verdict DownloadGate::admit_navigation(bool held, Clock::time_point now) {
  if (held) return {true, false};
  if (free_) {
    free_ = false;
    return {true, false};
  }
  return refuse(now);
}

}  // namespace tessellon::desktop

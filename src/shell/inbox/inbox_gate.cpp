/*
 * Limits sends with a token bucket: each send spends a token, and elapsed time earns tokens back
 * up to the burst. offer() and flush() both refill before they look at the bucket, then end in
 * take() if a token is there. Otherwise the alert stays in waiting_, and due() tells when to call
 * flush().
 */
#include "shell/inbox/inbox_gate.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessellon::shell {

void InboxGate::refill(TimePoint now) {
  if (!refilled_at_) {
    tokens_ = timing_.burst;
    refilled_at_ = now;
    return;
  }
  if (timing_.every <= std::chrono::steady_clock::duration::zero()) {
    tokens_ = timing_.burst;
    return;
  }
  const std::int64_t earned = (now - *refilled_at_) / timing_.every;
  if (earned <= 0) return;
  const auto room = static_cast<std::int64_t>(timing_.burst - tokens_);
  if (earned >= room) {
    tokens_ = timing_.burst;
    refilled_at_ = now;
  } else {
    // Only whole intervals are consumed, so the remainder counts on: with a one-second interval,
    // 2.4 seconds earn 2 tokens and move the mark by 2 seconds, not 2.4.
    tokens_ += static_cast<std::uint32_t>(earned);
    *refilled_at_ += earned * timing_.every;
  }
}

InboxGate::Send InboxGate::take(InboxAlert alert, std::uint32_t folded) {
  --tokens_;
  waiting_.reset();
  held_ = 0;
  return Send{std::move(alert), folded};
}

std::optional<InboxGate::Send> InboxGate::offer(InboxAlert alert, TimePoint now) {
  refill(now);
  // The newest alert goes, standing for every one held back before it.
  if (tokens_ > 0) return take(std::move(alert), held_);
  ++held_;
  waiting_ = std::move(alert);
  return std::nullopt;
}

std::optional<InboxGate::TimePoint> InboxGate::due() const {
  if (!waiting_ || !refilled_at_) return std::nullopt;
  return *refilled_at_ + timing_.every;
}

std::optional<InboxGate::Send> InboxGate::flush(TimePoint now) {
  if (!waiting_) return std::nullopt;
  refill(now);
  if (tokens_ == 0) return std::nullopt;
  InboxAlert alert = std::move(*waiting_);
  // held_ counts the waiting alert itself, so three held alerts go out as one with folded 2.
  return take(std::move(alert), held_ - 1);
}

std::string folded_body(const std::string& body, std::uint32_t folded) {
  if (folded == 0) return body;
  const std::string more =
      folded == 1 ? std::string("And 1 more alert.") : fmt::format("And {} more alerts.", folded);
  return body.empty() ? more : body + "\n" + more;
}

}  // namespace tessellon::shell

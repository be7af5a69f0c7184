#include "desktop/load_causes.hpp"

#include <algorithm>
#include <utility>

namespace tessellon::desktop {

namespace {

template <class Clock>
bool within(typename Clock::time_point since, typename Clock::time_point now,
            typename Clock::duration span) {
  return now >= since && now - since <= span;
}

}  // namespace

void LoadCauses::page_asked(std::optional<std::uint64_t> gesture, Clock::time_point now) {
  page_ask_ = PageAsk{gesture, now};
}

void LoadCauses::app_loads(std::vector<std::string> forms, Clock::time_point now) {
  Cause cause{.app = true};
  if (page_ask_ && within<Clock>(page_ask_->at, now, kPageAskLasts)) {
    cause = Cause{.gesture = page_ask_->gesture};
  }
  std::erase(forms, std::string());
  asked_.reset();
  if (cause != Cause{} && !forms.empty()) asked_ = Asked{std::move(forms), cause, now};
}

std::optional<LoadCauses::Underway> LoadCauses::current(Clock::time_point now) {
  if (underway_ && !within<Clock>(underway_->at, now, kNavigationLasts)) underway_.reset();
  return underway_;
}

void LoadCauses::navigation_decided(std::string_view uri, std::optional<std::uint64_t> gesture,
                                    bool redirect, Clock::time_point now) {
  if (redirect) {
    // The server sent the navigation under way elsewhere: its cause goes with it.
    if (current(now)) underway_->uri = std::string(uri);
    return;
  }
  Cause cause;
  if (asked_ && within<Clock>(asked_->at, now, kAskLasts) &&
      std::ranges::find(asked_->forms, uri) != asked_->forms.end()) {
    cause = asked_->cause;
    asked_.reset();
  }
  if (gesture) cause.gesture = gesture;
  if (cause != Cause{}) {
    underway_ = Underway{std::string(uri), cause, now};
  } else if (current(now) && underway_->uri == uri) {
    underway_.reset();
  }
}

LoadCauses::Cause LoadCauses::committed(std::string_view uri, Clock::time_point now) {
  const auto under = current(now);
  underway_.reset();
  return under && under->uri == uri ? under->cause : Cause{};
}

void LoadCauses::failed(std::string_view uri) {
  if (underway_ && underway_->uri == uri) underway_.reset();
}

std::optional<LoadCauses::Cause> LoadCauses::download(std::string_view uri,
                                                      Clock::time_point now) {
  const auto under = current(now);
  if (!under || under->uri != uri) return std::nullopt;
  underway_.reset();
  return under->cause;
}

}  // namespace tessellon::desktop

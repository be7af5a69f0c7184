#include "desktop/load_causes.hpp"

#include <algorithm>
#include <utility>

namespace tessellon::desktop {

void LoadCauses::app_loads(std::vector<std::string> forms, Cause cause) {
  std::erase(forms, std::string());
  asked_.reset();
  if (!forms.empty()) asked_ = Asked{std::move(forms), cause};
}

void LoadCauses::gesture_navigation(std::string_view uri, std::uint64_t gesture) {
  if (gestures_.size() >= kGestureNavigations) gestures_.pop_front();
  gestures_.push_back(GestureNavigation{std::string(uri), gesture});
}

std::vector<std::uint64_t> LoadCauses::started() {
  underway_.reset();
  started_ = Started{};
  // Until the answer says which navigation this is, no other download takes its gestures.
  std::vector<std::uint64_t> held;
  if (asked_ && asked_->cause.gesture) held.push_back(*asked_->cause.gesture);
  for (const auto& navigation : gestures_) held.push_back(navigation.gesture);
  return held;
}

void LoadCauses::redirected() {
  if (started_) started_->redirected = true;
}

std::optional<LoadCauses::Cause> LoadCauses::identify(std::string_view uri) {
  std::optional<Cause> cause;
  if (asked_ && std::ranges::find(asked_->forms, uri) != asked_->forms.end()) {
    cause = std::exchange(asked_, std::nullopt)->cause;
  }
  for (auto it = gestures_.rbegin(); it != gestures_.rend(); ++it) {
    // The user's click that started the main frame's navigation is its own, whoever else asked.
    if (it->uri == uri && (!cause || !cause->gesture)) {
      cause = Cause{.app = cause && cause->app, .gesture = it->gesture};
      break;
    }
  }
  // A redirected navigation answers for another address than it asked: it is the one that was
  // waiting, when one alone was.
  if (!cause && started_ && started_->redirected) {
    if (asked_ && gestures_.empty()) {
      cause = std::exchange(asked_, std::nullopt)->cause;
    } else if (!asked_ && gestures_.size() == 1) {
      cause = Cause{.gesture = gestures_.front().gesture};
    }
  }
  gestures_.clear();
  return cause;
}

void LoadCauses::answered(std::string_view uri) {
  if (!started_) return;
  const auto cause = identify(uri);
  started_.reset();
  if (cause && *cause != Cause{}) underway_ = Underway{std::string(uri), *cause};
}

LoadCauses::Cause LoadCauses::committed(std::string_view uri) {
  Cause cause;
  if (underway_ && underway_->uri == uri) {
    cause = underway_->cause;
  } else if (started_ && !underway_) {
    // A load whose answer the engine asked nothing about is known at its commit.
    cause = identify(uri).value_or(Cause{});
  }
  underway_.reset();
  started_.reset();
  asked_.reset();
  gestures_.clear();
  return cause;
}

void LoadCauses::failed(std::string_view uri) {
  if (underway_ && underway_->uri == uri) underway_.reset();
  started_.reset();
  if (asked_ && std::ranges::find(asked_->forms, uri) != asked_->forms.end()) asked_.reset();
}

std::optional<LoadCauses::Cause> LoadCauses::download(std::string_view uri) {
  if (!underway_ || underway_->uri != uri) return std::nullopt;
  return std::exchange(underway_, std::nullopt)->cause;
}

}  // namespace tessellon::desktop

#include "desktop/load_causes.hpp"

#include <algorithm>
#include <utility>

namespace tessellon::desktop {

void LoadCauses::app_loads(std::vector<std::string> forms, Cause cause) {
  std::erase(forms, std::string());
  asked_.reset();
  if (forms.empty()) return;
  for (const auto& form : forms) {
    if (app_addresses_.size() >= kAppAddresses) app_addresses_.pop_front();
    app_addresses_.push_back(form);
  }
  asked_ = Asked{std::move(forms), cause};
  if (cause.asked) refusal_logged_ = false;
}

void LoadCauses::gesture_navigation(std::string_view uri, std::uint64_t gesture, bool plain) {
  // Only the user's clicks make these, and a held navigation is never among them.
  if (clicks_.size() >= kClickNavigations) clicks_.pop_front();
  clicks_.push_back(Click{std::string(uri), gesture, plain});
}

void LoadCauses::started(std::string_view uri, DownloadGate& gate, bool may_hold) {
  const std::optional<Main> replaced = std::exchange(main_, std::nullopt);
  Cause cause;
  if (asked_ && std::ranges::find(asked_->forms, uri) != asked_->forms.end()) {
    cause = std::exchange(asked_, std::nullopt)->cause;
  }
  // The user's click that started the main frame's navigation is its own, whoever else asked.
  bool plain = true;
  for (auto it = clicks_.rbegin(); it != clicks_.rend() && !cause.gesture; ++it) {
    if (it->uri == uri) {
      cause.gesture = it->gesture;
      cause.asked = true;
      plain = it->plain;
    }
  }
  clicks_.clear();
  const bool handed =
      cause.gesture && replaced && replaced->held && replaced->gesture == cause.gesture;
  const bool held =
      may_hold && (cause.app || handed || (cause.gesture && gate.take(*cause.gesture)));
  main_ = Main{.first = std::string(uri),
               .uri = std::string(uri),
               .held = held,
               .gesture = cause.gesture,
               .asked = cause.asked,
               .plain = plain};
  if (cause.asked) refusal_logged_ = false;
}

void LoadCauses::redirected(std::string_view uri) {
  if (main_ && !main_->answered) main_->uri = uri;
}

void LoadCauses::moved() {
  clicks_.clear();
}

void LoadCauses::answered(std::string_view uri, unsigned status, bool goes) {
  if (!main_ || main_->uri != uri || main_->answered) {
    // An answer for a navigation whose start was not seen carries nothing.
    main_.reset();
    return;
  }
  if (!goes || status == 204 || status == 205) {
    main_.reset();
    return;
  }
  main_->answered = true;
}

void LoadCauses::frame_answered(std::string_view uri, bool may_download) {
  std::erase_if(clicks_, [&](const Click& click) { return click.uri == uri; });
  if (!may_download) return;
  if (frame_answers_.size() >= kFrameAnswers) frame_answers_.pop_front();
  frame_answers_.emplace_back(uri);
}

bool LoadCauses::committed() {
  const bool held = main_ && main_->held;
  main_.reset();
  asked_.reset();
  app_addresses_.clear();
  clicks_.clear();
  return held;
}

void LoadCauses::failed(std::string_view uri, bool cancelled) {
  clicks_.clear();
  if (main_ && main_->uri == uri) {
    if (cancelled && main_->asked) {
      main_->cut_off = true;
    } else {
      main_.reset();
    }
  }
  if (!cancelled && asked_ && std::ranges::find(asked_->forms, uri) != asked_->forms.end()) {
    asked_.reset();
  }
}

LoadCauses::DownloadFrom LoadCauses::download(std::string_view uri) {
  if (main_ && main_->answered && main_->uri == uri) {
    return std::exchange(main_, std::nullopt)->held ? DownloadFrom::Held : DownloadFrom::Navigation;
  }
  if (auto found = std::ranges::find(frame_answers_, uri); found != frame_answers_.end()) {
    frame_answers_.erase(found);
    return DownloadFrom::Navigation;
  }
  return DownloadFrom::Page;
}

bool LoadCauses::asked_for(std::string_view uri) const {
  return std::ranges::find(app_addresses_, uri) != app_addresses_.end();
}

bool LoadCauses::holds_main() const {
  return (asked_ && asked_->cause.asked) || (main_ && main_->asked);
}

std::optional<LoadCauses::Again> LoadCauses::again() const {
  if (asked_ && asked_->cause.asked) return Again{asked_->forms.front(), asked_->cause};
  if (main_ && main_->asked && main_->cut_off && main_->plain) {
    return Again{main_->first, Cause{.app = main_->held, .asked = true}};
  }
  return std::nullopt;
}

bool LoadCauses::first_refusal() {
  return !std::exchange(refusal_logged_, true);
}

}  // namespace tessellon::desktop

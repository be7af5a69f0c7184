#include "desktop/load_causes.hpp"

#include <algorithm>
#include <utility>

namespace tessellon::desktop {

namespace {

bool among(const std::vector<std::string>& forms, std::string_view uri) {
  return std::ranges::find(forms, uri) != forms.end();
}

}  // namespace

void LoadCauses::app_loads(std::vector<std::string> forms, Cause cause, unsigned times) {
  std::erase(forms, std::string());
  asked_.reset();
  ++turn_;
  if (forms.empty()) return;
  // Only what the user or the app asked for may pass the hold; a page's request may not.
  if (cause.asked) {
    for (const auto& form : forms) {
      if (app_addresses_.size() >= kAppAddresses) app_addresses_.pop_front();
      app_addresses_.push_back(form);
    }
  }
  asked_ = Asked{std::move(forms), cause, times};
  // Asking again goes on with the same load: its refusals were told.
  if (cause.asked && times == 0) refusal_logged_ = false;
}

void LoadCauses::drop_asked() {
  if (!asked_) return;
  std::erase_if(app_addresses_, [&](const std::string& form) { return among(asked_->forms, form); });
  asked_.reset();
  ++turn_;
}

void LoadCauses::decided(std::string_view uri, bool goes) {
  if (main_ && main_->cut_off) {
    main_.reset();
    ++turn_;
  }
  if (!asked_ || !among(asked_->forms, uri)) return;
  if (goes) {
    asked_->decided = true;
  } else {
    drop_asked();
  }
}

void LoadCauses::gesture_navigation(std::string_view uri, std::uint64_t gesture, bool plain) {
  // Only the user's clicks make these, and a held navigation is never among them.
  if (clicks_.size() >= kClickNavigations) clicks_.pop_front();
  clicks_.push_back(Click{std::string(uri), gesture, plain});
}

void LoadCauses::started(std::string_view uri, DownloadGate& gate, bool may_hold) {
  const std::optional<Main> replaced = std::exchange(main_, std::nullopt);
  ++turn_;
  Cause cause;
  unsigned times = 0;
  if (asked_ && among(asked_->forms, uri)) {
    const Asked asked = *std::exchange(asked_, std::nullopt);
    cause = asked.cause;
    times = asked.times;
  }
  // A started main frame ends every earlier load of the app's; a newer one may still come.
  if (asked_) asked_->outlived_start = true;
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked) app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
  // The user's click that started the main frame's navigation is its own, whoever else asked.
  bool plain = true;
  bool clicked = false;
  for (auto it = clicks_.rbegin(); it != clicks_.rend() && !cause.gesture; ++it) {
    if (it->uri == uri) {
      cause.gesture = it->gesture;
      cause.asked = true;
      plain = it->plain;
      clicked = true;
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
               .plain = plain,
               .times = times};
  if (clicked) refusal_logged_ = false;
}

void LoadCauses::redirected(std::string_view uri) {
  if (main_ && !main_->answered) main_->uri = uri;
}

void LoadCauses::moved(std::string_view uri) {
  clicks_.clear();
  // The app's load of an address within the page it shows moves there without a load.
  if (asked_ && asked_->decided && among(asked_->forms, uri)) drop_asked();
}

void LoadCauses::frame_started(std::string_view uri) {
  std::erase_if(clicks_, [&](const Click& click) { return click.uri == uri; });
}

void LoadCauses::answered(std::string_view uri, unsigned status, bool goes) {
  ++turn_;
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
  ++turn_;
  main_.reset();
  // Asked while the committed navigation was under way, the engine has yet to take it up.
  if (asked_ && (asked_->outlived_start || asked_->decided)) asked_.reset();
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked) app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
  clicks_.clear();
  frame_answers_.clear();
  return held;
}

void LoadCauses::failed(std::string_view uri, bool cancelled) {
  clicks_.clear();
  if (main_ && (main_->uri == uri || main_->first == uri)) {
    if (cancelled && main_->asked) {
      main_->cut_off = true;
    } else {
      main_.reset();
      ++turn_;
    }
  }
  if (!cancelled && asked_ && among(asked_->forms, uri)) drop_asked();
}

void LoadCauses::interrupted(std::string_view uri) {
  if (main_ && main_->answered) return;
  // A refused redirect tells no redirect first, and fails under the address refused.
  if (main_) {
    main_.reset();
    ++turn_;
  }
  failed(uri, false);
}

LoadCauses::DownloadFrom LoadCauses::download(std::string_view uri) {
  if (main_ && main_->answered && main_->uri == uri) {
    ++turn_;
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

LoadCauses::Refusal LoadCauses::refused() {
  Refusal refusal{.log = !std::exchange(refusal_logged_, true)};
  std::optional<Again> again;
  if (asked_ && asked_->cause.asked) {
    // Not let go yet, it comes after the page's navigation in the engine and wins.
    if (!asked_->decided) return refusal;
    again = Again{asked_->forms.front(), asked_->cause, asked_->times + 1, turn_};
  } else if (main_ && main_->asked && main_->cut_off) {
    if (main_->plain) {
      again = Again{main_->first, Cause{.app = main_->held, .asked = true}, main_->times + 1, turn_};
    } else {
      // A form's post is not sent again: cut off, it is over.
      main_.reset();
      ++turn_;
      return refusal;
    }
  }
  if (again && again->times > kAsksAgain) {
    drop_asked();
    main_.reset();
    ++turn_;
    refusal.given_up = true;
    return refusal;
  }
  if (again) again->turn = turn_;
  refusal.again = std::move(again);
  return refusal;
}

bool LoadCauses::wanted(const Again& again) const {
  return again.turn == turn_;
}

}  // namespace tessellon::desktop

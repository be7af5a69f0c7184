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
  lost_.reset();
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
}

void LoadCauses::decided(std::string_view uri, bool goes) {
  if (main_ && main_->cut_off) main_.reset();
  if (asked_ && asked_->cut_off) drop_asked();
  // Another navigation to a click's address, let go after it: a start there is not the click's.
  if (!std::exchange(click_deciding_, false) && goes) {
    std::erase_if(clicks_, [&](const Click& click) { return click.uri == uri; });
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
  click_deciding_ = true;
}

void LoadCauses::started(std::string_view uri, DownloadGate& gate, bool may_hold) {
  const std::optional<Main> replaced = std::exchange(main_, std::nullopt);
  Cause cause;
  unsigned times = 0;
  bool own = false;
  if (asked_ && among(asked_->forms, uri)) {
    const Asked asked = *std::exchange(asked_, std::nullopt);
    cause = asked.cause;
    times = asked.times;
    own = true;
    ++turn_;  // an ask again made before it started is no longer wanted
  }
  // A start nobody asked for dropped the load asked for that the engine let go, or cut off the
  // one under way that held main: the page took main from the user, the app or the click.
  const auto click = std::ranges::find(clicks_.rbegin(), clicks_.rend(), uri, &Click::uri);
  const bool clicks = click != clicks_.rend();
  if (!own && !clicks) {
    if (asked_ && asked_->cause.asked && asked_->decided) {
      lost_ = Again{asked_->forms.front(), asked_->cause, asked_->times + 1, turn_};
    } else if (replaced && replaced->asked && !replaced->answered && replaced->plain) {
      lost_ = Again{replaced->first, Cause{.app = replaced->held, .asked = true},
                    replaced->times + 1, turn_};
    }
  }
  // A started main frame ends every earlier load of the app's; a newer one may still come.
  if (asked_) asked_->outlived_start = true;
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked) app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
  // The user's click that started the main frame's navigation is its own, whoever else asked.
  bool plain = true;
  bool clicked = false;
  if (clicks && !cause.gesture) {
    cause.gesture = click->gesture;
    cause.asked = true;
    plain = click->plain;
    clicked = true;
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

void LoadCauses::frame_to_frame(std::string_view uri) {
  auto found = std::ranges::find(clicks_, uri, &Click::uri);
  if (found == clicks_.end()) return;
  if (frame_clicks_.size() >= kClickNavigations) frame_clicks_.pop_front();
  frame_clicks_.push_back(std::move(*found));
  clicks_.erase(found);
}

void LoadCauses::frame_started(std::string_view uri) {
  frame_to_frame(uri);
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

void LoadCauses::frame_answered(std::string_view uri, bool may_download, DownloadGate& gate) {
  frame_to_frame(uri);
  // The frame's navigation that the user's click started, answered at that address, carries the
  // click's download; only a plain request, as the click's own link asked.
  bool held = false;
  if (auto found = std::ranges::find(frame_clicks_, uri, &Click::uri);
      found != frame_clicks_.end()) {
    held = may_download && found->plain && gate.take(found->gesture);
    frame_clicks_.erase(found);
  }
  if (!may_download) return;
  if (frame_answers_.size() >= kFrameAnswers) frame_answers_.pop_front();
  frame_answers_.push_back(FrameAnswer{std::string(uri), held});
}

bool LoadCauses::committed() {
  const bool held = main_ && main_->held;
  main_.reset();
  // Asked while the committed navigation was under way, the engine has yet to take it up.
  if (asked_ && (asked_->outlived_start || asked_->decided)) asked_.reset();
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked) app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
  clicks_.clear();
  frame_clicks_.clear();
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
    }
  }
  if (!cancelled && asked_ && among(asked_->forms, uri)) drop_asked();
  // Let go, and cut off before its start was told.
  if (cancelled && asked_ && asked_->decided && among(asked_->forms, uri)) asked_->cut_off = true;
}

void LoadCauses::interrupted(std::string_view uri) {
  if (main_ && main_->answered) return;
  // A refused redirect tells no redirect first, and fails under the address refused.
  main_.reset();
  failed(uri, false);
}

LoadCauses::DownloadFrom LoadCauses::download(std::string_view uri) {
  if (main_ && main_->answered && main_->uri == uri) {
    return std::exchange(main_, std::nullopt)->held ? DownloadFrom::Held : DownloadFrom::Navigation;
  }
  if (auto found = std::ranges::find(frame_answers_, uri, &FrameAnswer::uri);
      found != frame_answers_.end()) {
    const bool held = found->held;
    frame_answers_.erase(found);
    return held ? DownloadFrom::Held : DownloadFrom::Navigation;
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
      return refusal;
    }
  }
  refusal.again = std::move(again);
  return refusal;
}

std::optional<LoadCauses::Again> LoadCauses::stopped() {
  if (!cut_off()) return std::nullopt;
  if (asked_ && asked_->cause.asked && asked_->cut_off) {
    return Again{asked_->forms.front(), asked_->cause, asked_->times + 1, turn_};
  }
  if (!main_->plain) {
    main_.reset();
    return std::nullopt;
  }
  return Again{main_->first, Cause{.app = main_->held, .asked = true}, main_->times + 1, turn_};
}

std::optional<std::uint64_t> LoadCauses::awaiting_start() const {
  if (!asked_ || !asked_->cause.asked || !asked_->decided || asked_->cut_off) return std::nullopt;
  return turn_;
}

std::optional<LoadCauses::Again> LoadCauses::unstarted(std::uint64_t turn) const {
  if (turn != turn_ || !awaiting_start()) return std::nullopt;
  return Again{asked_->forms.front(), asked_->cause, asked_->times + 1, turn_};
}

std::optional<LoadCauses::Again> LoadCauses::take_lost() {
  return std::exchange(lost_, std::nullopt);
}

bool LoadCauses::wanted(const Again& again) const {
  return again.turn == turn_;
}

}  // namespace tessellon::desktop

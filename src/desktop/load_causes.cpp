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
  leave_prompt_ = false;
  ++turn_;
  // A page's own request, which the app makes for it, is no request of the user's or the app's.
  if (cause.asked) ++asks_;
  if (forms.empty()) return;
  // Only what the user or the app asked for may pass the hold; a page's request may not.
  if (cause.asked) {
    for (const auto& form : forms) {
      if (app_addresses_.size() >= kAppAddresses) app_addresses_.pop_front();
      app_addresses_.push_back(form);
    }
  }
  asked_ = Asked{.forms = std::move(forms), .cause = cause, .times = times, .ask = asks_};
  // Asking again goes on with the same load: its refusals were told.
  if (cause.asked && times == 0) refusal_logged_ = false;
}

void LoadCauses::user_gesture() {
  ++asks_;
  ++turn_;
}

void LoadCauses::drop_asked() {
  if (!asked_) return;
  std::erase_if(app_addresses_,
                [&](const std::string& form) { return among(asked_->forms, form); });
  asked_.reset();
}

LoadCauses::Again LoadCauses::take(Asked& asked) {
  asked.hold = Hold::Taken;
  asked.taken_at = turn_;
  return Again{asked.forms.front(), asked.cause, asked.times + 1, turn_};
}

LoadCauses::Again LoadCauses::take(Main& main) {
  main.hold = Hold::Taken;
  main.taken_at = turn_;
  return Again{main.first, Cause{.app = main.held, .asked = true}, main.times + 1, turn_};
}

void LoadCauses::decided(std::string_view uri, bool goes) {
  // The web process waits while a leave prompt shows: a decision after it tells that the prompt
  // was answered and the navigation it was about never started. The user stayed.
  if (std::exchange(leave_prompt_, false) && asked_ && asked_->decided) {
    drop_asked();
    ++turn_;
  }
  // Cut off before, by this navigation: that cut-off was its doing, or was already judged.
  if (main_ && main_->hold != Hold::Live) main_.reset();
  if (asked_ && asked_->hold != Hold::Live) drop_asked();
  // Another navigation to a click's address, let go after it: a start or a frame's answer there
  // is not the click's.
  if (!std::exchange(click_deciding_, false) && goes) {
    std::erase_if(clicks_, [&](const Click& click) { return click.uri == uri; });
    std::erase_if(frame_clicks_, [&](const Click& click) { return click.uri == uri; });
  }
  if (!asked_ || !among(asked_->forms, uri)) return;
  if (goes) {
    asked_->decided = true;
  } else {
    drop_asked();
  }
}

void LoadCauses::gesture_navigation(std::string_view uri, std::uint64_t gesture, bool plain) {
  ++asks_;
  ++turn_;
  // Only the user's clicks make these, and a held navigation is never among them.
  if (clicks_.size() >= kClickNavigations) clicks_.pop_front();
  clicks_.push_back(Click{std::string(uri), gesture, plain, ++marks_, asks_});
  click_deciding_ = true;
}

void LoadCauses::started(std::string_view uri, DownloadGate& gate, bool may_hold) {
  // A leave prompt that shows is answered Leave for the navigation that starts.
  leave_prompt_ = false;
  // A load the page cut off and that was judged the page's just now is still the page's when
  // the start is that of the page's own navigation, decided before the cancel was told.
  const auto still_holding = [before = turn_](Hold hold, std::uint64_t taken_at) {
    return hold != Hold::Taken || taken_at == before;
  };
  ++turn_;  // an ask again made before it started is no longer wanted
  std::optional<Main> replaced = std::exchange(main_, std::nullopt);
  // The click whose download a load cut off by that click's newer load held, for that load.
  const std::optional<std::uint64_t> passed = std::exchange(passed_on_, std::nullopt);
  Cause cause;
  unsigned times = 0;
  bool own = false;
  if (asked_ && among(asked_->forms, uri)) {
    const Asked asked = *std::exchange(asked_, std::nullopt);
    cause = asked.cause;
    times = asked.times;
    own = true;
  }
  // A start nobody asked for dropped the load asked for that the engine let go, or cut off the
  // one under way that held main: the page took main from the user, the app or the click, unless
  // something of theirs came since.
  const auto click = std::ranges::find(clicks_.rbegin(), clicks_.rend(), uri, &Click::uri);
  const bool clicks = click != clicks_.rend();
  const bool asked_dropped =
      asked_ && asked_->decided && still_holding(asked_->hold, asked_->taken_at);
  if (!own && !clicks) {
    if (asked_dropped && asked_->cause.asked && nothing_since(asked_->ask)) {
      lost_ = take(*asked_);
    } else if (replaced && replaced->asked && !replaced->answered && replaced->plain &&
               still_holding(replaced->hold, replaced->taken_at) && !replaced->user_ended &&
               nothing_since(replaced->ask)) {
      lost_ = take(*replaced);
    } else if (!clicks_.empty() && clicks_.back().plain &&
               clicks_.back().uri.starts_with("tessellon:") && nothing_since(clicks_.back().ask)) {
      // The click's app link let go last never started: this start dropped it.
      const Click& dropped = clicks_.back();
      lost_ = Again{dropped.uri, Cause{.app = gate.take(dropped.gesture), .asked = true}, 1,
                    turn_};
    }
  }
  // A load let go that another navigation's start dropped is over, unless the page took it.
  if (asked_dropped && asked_->hold == Hold::Live) drop_asked();
  // A started main frame ends every earlier load of the app's; a newer one may still come.
  if (asked_) asked_->outlived_start = true;
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked)
    app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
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
      cause.gesture && ((replaced && replaced->held && replaced->gesture == cause.gesture) ||
                        passed == cause.gesture);
  const bool held =
      may_hold && (cause.app || handed || (cause.gesture && gate.take(*cause.gesture)));
  main_ = Main{.first = std::string(uri),
               .uri = std::string(uri),
               .held = held,
               .gesture = cause.gesture,
               .asked = cause.asked,
               .plain = plain,
               .times = times,
               .ask = asks_};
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

std::optional<std::uint64_t> LoadCauses::frame_to_frame(std::string_view uri) {
  auto found = std::ranges::find(clicks_, uri, &Click::uri);
  if (found == clicks_.end()) return std::nullopt;
  if (frame_clicks_.size() >= kClickNavigations) frame_clicks_.pop_front();
  frame_clicks_.push_back(std::move(*found));
  clicks_.erase(found);
  return frame_clicks_.back().mark;
}

std::optional<std::uint64_t> LoadCauses::frame_started(std::string_view uri) {
  return frame_to_frame(uri);
}

void LoadCauses::frame_redirected(std::uint64_t mark, std::string_view uri) {
  if (auto found = std::ranges::find(frame_clicks_, mark, &Click::mark);
      found != frame_clicks_.end()) {
    found->uri = uri;
  }
}

void LoadCauses::frame_ended(std::uint64_t mark) {
  std::erase_if(frame_clicks_, [&](const Click& click) { return click.mark == mark; });
}

void LoadCauses::answered(std::string_view uri, unsigned status, bool goes, bool may_download) {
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
  main_->shows = !may_download;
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
  passed_on_.reset();
  leave_prompt_ = false;
  // Asked while the committed navigation was under way, the engine has yet to take it up.
  if (asked_ && (asked_->outlived_start || asked_->decided)) asked_.reset();
  app_addresses_.clear();
  if (asked_ && asked_->cause.asked)
    app_addresses_.assign(asked_->forms.begin(), asked_->forms.end());
  clicks_.clear();
  frame_clicks_.clear();
  frame_answers_.clear();
  return held;
}

void LoadCauses::failed(std::string_view uri, bool cancelled) {
  // A cancel may be a click's navigation replacing the load: its start is still to come.
  if (!cancelled) clicks_.clear();
  if (main_ && (main_->uri == uri || main_->first == uri) && main_->hold == Hold::Live) {
    if (cancelled && main_->asked && !main_->user_ended && nothing_since(main_->ask)) {
      main_->hold = Hold::CutOff;
    } else {
      // A newer load of the same click may have cut it off, its start still to come: the
      // download it held goes on to that start.
      if (cancelled && main_->held && main_->gesture) passed_on_ = main_->gesture;
      main_.reset();
    }
  }
  if (asked_ && among(asked_->forms, uri) && asked_->hold == Hold::Live) {
    if (!cancelled) {
      drop_asked();
    } else if (asked_->decided) {
      // Let go, and cut off before its start was told.
      if (asked_->cause.asked && nothing_since(asked_->ask)) {
        asked_->hold = Hold::CutOff;
      } else {
        drop_asked();
      }
    }
  }
}

void LoadCauses::interrupted(std::string_view uri) {
  if (main_ && main_->answered) {
    // A page to show turns into no download: its load was cut off while the engine checked it.
    if (main_->shows) failed(uri, true);
    return;
  }
  // A refused redirect tells no redirect first, and fails under the address refused.
  main_.reset();
  failed(uri, false);
}

LoadCauses::DownloadFrom LoadCauses::download(std::string_view uri) {
  // A click's navigation that became a download at its decision (a link with a download name)
  // is over: no start of it comes.
  std::erase_if(clicks_, [&](const Click& click) { return click.uri == uri; });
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

void LoadCauses::prompt_cancelled() {
  if (main_ && main_->asked && main_->hold == Hold::Live) main_->user_ended = true;
  ++turn_;
}

void LoadCauses::leave_prompt() {
  leave_prompt_ = true;
  ++turn_;
}

bool LoadCauses::asked_for(std::string_view uri) const {
  return std::ranges::find(app_addresses_, uri) != app_addresses_.end();
}

bool LoadCauses::holds_main() const {
  return (asked_ && asked_->cause.asked) || (main_ && main_->asked);
}

std::optional<std::string> LoadCauses::asked_under_way() const {
  if (!main_ || !main_->asked || main_->answered || main_->hold != Hold::Live) return std::nullopt;
  return main_->uri;
}

bool LoadCauses::cut_off() const {
  return (main_ && main_->asked && holding(main_->hold, main_->taken_at)) ||
         (asked_ && asked_->cause.asked && holding(asked_->hold, asked_->taken_at));
}

LoadCauses::Refusal LoadCauses::refused() {
  Refusal refusal{.log = !std::exchange(refusal_logged_, true)};
  refusal.again = judge_cut_off();
  return refusal;
}

std::optional<LoadCauses::Again> LoadCauses::stopped() {
  return judge_cut_off();
}

std::optional<LoadCauses::Again> LoadCauses::judge_cut_off() {
  // Judged later than the cancel: what the user or the app did since decides too.
  if (asked_ && asked_->cause.asked && asked_->hold == Hold::CutOff) {
    if (!nothing_since(asked_->ask)) {
      drop_asked();
      return std::nullopt;
    }
    return take(*asked_);
  }
  if (main_ && main_->asked && main_->hold == Hold::CutOff) {
    // A form's post is not sent again: cut off, it is over.
    if (!main_->plain || main_->user_ended || !nothing_since(main_->ask)) {
      main_.reset();
      return std::nullopt;
    }
    return take(*main_);
  }
  return std::nullopt;
}

bool LoadCauses::file_awaited() const {
  return main_ && main_->answered && !main_->shows && main_->asked && main_->plain &&
         main_->held && main_->hold == Hold::Live && nothing_since(main_->ask);
}

std::optional<std::uint64_t> LoadCauses::awaiting_start() const {
  const bool let_go = !leave_prompt_ && asked_ && asked_->cause.asked && asked_->decided &&
                      asked_->hold == Hold::Live;
  return file_awaited() || let_go ? std::optional(turn_) : std::nullopt;
}

std::optional<LoadCauses::Again> LoadCauses::unstarted(std::uint64_t turn) {
  if (turn != turn_ || !awaiting_start()) return std::nullopt;
  if (file_awaited()) {
    Again again = take(*main_);
    again.download_dropped = true;
    return again;
  }
  return take(*asked_);
}

std::optional<LoadCauses::Again> LoadCauses::take_lost() {
  return std::exchange(lost_, std::nullopt);
}

bool LoadCauses::wanted(const Again& again) const {
  return again.turn == turn_;
}

}  // namespace tessellon::desktop

#pragma once
// Who started the navigation the view's page is under way with, so that its load, or the
// download it turns into, gets that cause's free download. A cause belongs to the main frame's
// navigation alone, as the engine makes it: the app's load for whoever asked the app (the user,
// the app itself, or a page without a gesture, which gives none), or one that a live gesture of
// the user's in the page started. It stays with that navigation, however long its server takes,
// and is spent by its commit or its download alone; it is gone when the navigation fails or is
// stopped, or another navigation of the main frame starts. Which navigation it is, the main
// frame's answer says (the engine marks it as the main frame's, with its address): a frame's
// navigations, redirects and answers never take it. No clock: one load asked, a few gesture
// navigations and one navigation under way are kept at most.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/download_gate.hpp"

namespace tessellon::desktop {

class LoadCauses {
 public:
  using Cause = DownloadGate::LoadCause;
  // Navigations a gesture started whose main-frame start has not been seen.
  static constexpr std::size_t kGestureNavigations = 4;

  // The app asks the view for a load for `cause`; `forms` are the ways its address may be written
  // (as asked, as the engine wrote it). A newer load of the app's replaces an older one.
  void app_loads(std::vector<std::string> forms, Cause cause);
  // The engine lets a navigation to `uri` go that the user's live `gesture` in the page started;
  // it may be a frame's, which the main frame's answer tells apart.
  void gesture_navigation(std::string_view uri, std::uint64_t gesture);
  // The view's main frame started a navigation (the view's own load event). Where to, its answer
  // says: the engine shows the last address until then. The navigation under way is gone; the
  // gestures that may have started this one, held for it until its answer.
  std::vector<std::uint64_t> started();
  // The main frame's navigation was redirected.
  void redirected();
  // The main frame's answer for `uri` came: the app's load or a gesture's navigation to that
  // address carries its cause from here on, and a download of it is that navigation's.
  void answered(std::string_view uri);
  // The view committed `uri`: the cause its navigation carried (known at its answer, or here when
  // there was none).
  // Whatever else was under way or asked is gone.
  Cause committed(std::string_view uri);
  // The view's load of `uri` failed or was stopped.
  void failed(std::string_view uri);
  // A download of `uri` began in the view: the cause of the main frame's navigation it came from,
  // which ends there. None for a frame's, or a page's own.
  std::optional<Cause> download(std::string_view uri);

 private:
  struct Asked {
    std::vector<std::string> forms;
    Cause cause;
  };
  struct GestureNavigation {
    std::string uri;
    std::uint64_t gesture = 0;
  };
  struct Started {
    bool redirected = false;
  };
  struct Underway {
    std::string uri;
    Cause cause;
  };
  // The cause of the navigation answering for `uri`; takes what it matched.
  std::optional<Cause> identify(std::string_view uri);

  std::optional<Asked> asked_;
  std::deque<GestureNavigation> gestures_;
  std::optional<Started> started_;    // the main frame's navigation, until its answer
  std::optional<Underway> underway_;  // the main frame's answered navigation and its cause
};

}  // namespace tessellon::desktop

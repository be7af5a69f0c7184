#pragma once
// Which downloads a page may have: the first after a load that the user or the app started, or
// that a click of the user's in the page started while that click still had its download; each
// further one only on a gesture of the user's in the page (a press of a button or a key; one
// gesture, one download, for a short while). A navigation of the main frame that turns into a
// download brings its own cause, judged at its answer; a frame's navigation takes a gesture only
// when the user's click in the page started it (desktop/load_causes.hpp). Refusals that follow each other closely make one burst, logged once.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "desktop/page_input.hpp"

namespace tessellon::desktop {

class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A click counts for a download as long as it counts for a hand-off.
  static constexpr Clock::duration kClickLasts = PageInput::kClickLasts;
  static constexpr Clock::duration kBurstGap = std::chrono::seconds(1);

  struct Verdict {
    bool allowed = false;
    bool log_refusal = false;  // the first refusal of a burst
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // Who started a load: the page itself (nothing set), the user's request of the app or the
  // app's own (`app`: the page's free download), or a click of the user's in the page
  // (`gesture`: that click's one download, while it has it). `asked`: the user, the app or a
  // click asked for it, so the page's own navigations do not replace it.
  struct LoadCause {
    bool app = false;
    std::optional<std::uint64_t> gesture;
    bool asked = false;
    friend bool operator==(const LoadCause&, const LoadCause&) = default;
  };

  // A new page committed; `free`: its load held a download (the user's or the app's request, or
  // a click's download), which the page gets as its first. Not after a reload, a history move or
  // anything else the page did by itself.
  void page_loaded(bool free);
  // A gesture of the user's in the page starts: a button or a key pressed (never an auto-repeat).
  void gesture_started(Clock::time_point now);
  // A later event of the same gesture (a release, the click): it lasts longer, and gives nothing more.
  void gesture_went_on(Clock::time_point now);
  // The current gesture while its download is unused and it is recent: a load the page asks for
  // now may carry it.
  std::optional<std::uint64_t> live_gesture(Clock::time_point now) const;
  // The main frame's navigation that gesture `id` started takes that gesture's download, however
  // many gestures come after; false when it was spent or is long gone.
  bool take(std::uint64_t id);
  // A download the page starts now by itself (a link with a download name, a blob): the live
  // gesture's, else the page's free one.
  Verdict admit(Clock::time_point now);
  // A download that a navigation turned into, judged at its answer: one that held a download
  // (`held`, the main frame's navigation of the user, the app or a click, or a frame's that a
  // click started) gets it, however long its server took; any other (a frame's own, or the
  // page's) only the page's free one, never a gesture.
  Verdict admit_navigation(bool held, Clock::time_point now);

 private:
  struct Gesture {
    std::uint64_t id = 0;
    Clock::time_point last;
    bool used = false;
  };
  Gesture* newest();
  const Gesture* newest() const;
  Verdict refuse(Clock::time_point now);

  bool free_ = false;
  std::uint64_t gestures_ = 0;
  // The last few gestures, by id modulo their count: a load the app makes for a click (after
  // asking the service) may come after the user's next clicks.
  std::array<std::optional<Gesture>, 8> recent_;
  std::optional<Clock::time_point> last_refusal_;
};

}  // namespace tessellon::desktop

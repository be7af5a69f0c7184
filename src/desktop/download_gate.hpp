#pragma once
// Which downloads a page may start by itself: the first after a load that the user or the app
// started, and each further one only on a gesture of the user's in the page (a press of a button
// or a key; one gesture, one download, for a short while). A navigation that turns into a
// download brings the cause of its own load. Refusals that follow each other closely make one
// burst, logged once.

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

  // Who started a load: the page itself (neither set), the app, or one gesture of the user's.
  struct LoadCause {
    bool app = false;
    std::optional<std::uint64_t> gesture;
    friend bool operator==(const LoadCause&, const LoadCause&) = default;
  };

  // A new page committed. Its first download goes through when the app started the load, or a
  // gesture whose download is still unused (the load then takes it); not after a reload, a
  // history move or anything else the page did by itself.
  void page_loaded(const LoadCause& cause);
  // A gesture of the user's in the page starts: a button or a key pressed (never an auto-repeat).
  void gesture_started(Clock::time_point now);
  // A later event of the same gesture (a release, the click): it lasts longer, and gives nothing more.
  void gesture_went_on(Clock::time_point now);
  // The current gesture while its download is unused, no navigation of the page took it, and it
  // is recent: a load the page starts now may carry it.
  std::optional<std::uint64_t> live_gesture(Clock::time_point now) const;
  // The main frame's navigation that gesture `id` started is under way: its download is kept for
  // that navigation's, and no other download takes it meanwhile.
  void claim(std::uint64_t id);
  // A download the page starts now.
  Verdict admit(Clock::time_point now);
  // A download that a navigation of `cause` turned into, however long its server took: the app's
  // load gives it, a gesture gives it while that gesture's one download is unused; else it is
  // judged as one the page starts now.
  Verdict admit_navigation(const LoadCause& cause, Clock::time_point now);

 private:
  struct Gesture {
    std::uint64_t id = 0;
    Clock::time_point last;
    bool used = false;
    bool claimed = false;  // a navigation it started holds its download
  };
  // Spends the download of gesture `id`; false when it is spent or long gone.
  bool spend(std::uint64_t id);
  Gesture* newest();
  const Gesture* newest() const;

  bool free_ = false;
  std::uint64_t gestures_ = 0;
  // The last few gestures, by id modulo their count: a slow navigation's gesture outlives the
  // user's next clicks.
  std::array<std::optional<Gesture>, 8> recent_;
  std::optional<Clock::time_point> last_refusal_;
};

}  // namespace tessellon::desktop

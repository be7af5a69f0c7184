#pragma once
// Whether a window whose web process ended loads its page again by itself. A page that ends its
// process at every load would be loaded again and again: after three ends within a minute the
// window is left as it is, said once, until a load the user or the app asks for.

#include <chrono>
#include <vector>

namespace tessellon::desktop {

class WebProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kEnds = 3;
  static constexpr Clock::duration kWithin = std::chrono::minutes(1);

  enum class Answer {
    LoadAgain,  // the page is loaded again
    GiveUp,     // the third end within a minute: not loaded again, said once
    GivenUp,    // already given up: nothing more is said
  };

  // The window's web process ended at `now`.
  Answer ended(Clock::time_point now);
  // A load the user or the app asked for (opening the window, a menu item, View > Reload, a link,
  // the app's own page), never the app's own load after an end nor the page's: it may be
  // another page, or the user tries again, so the ends are counted afresh.
  void asked();

 private:
  std::vector<Clock::time_point> ends_;  // those of the last minute, at most kEnds - 1
  bool given_up_ = false;
};

}  // namespace tessellon::desktop

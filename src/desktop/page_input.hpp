#pragma once
// The user's clicks and keys in a window's view, as the app's own script in every frame reports
// them, and whether a navigation the engine says a click started counts as the user's click in
// the page: the engine's "a click started it" does not say in which frame the click was.

#include <chrono>
#include <optional>

namespace tessellon::desktop {

// Where a trusted click or key landed.
enum class InputPlace {
  Page,        // the page itself (the top frame)
  OwnFrame,    // a frame of the page's own origin
  OtherFrame,  // a frame of another origin
};

class PageInput {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kClickLasts = std::chrono::seconds(1);

  void noted(InputPlace place, Clock::time_point now);

  // The last input was in the page itself and recent, and none came in a frame of another
  // origin in the second before `now`: that frame's own delayed act cannot borrow the click.
  bool click_in_page(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> last_;
  bool last_in_page_ = false;
  std::optional<Clock::time_point> other_frame_;
};

}  // namespace tessellon::desktop

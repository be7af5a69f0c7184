#pragma once
// The agents hold's periods. Tests shrink them; the app uses the defaults.

#include <chrono>

namespace tessellon::shell {

struct HoldTiming {
  using Duration = std::chrono::steady_clock::duration;
  // With the agents window open: its first moments and a pending stop poll fast, then steady.
  Duration window_fast = std::chrono::seconds(2);
  Duration window_steady = std::chrono::seconds(10);
  Duration window_recent = std::chrono::seconds(30);  // the window counts as just opened
  Duration stop_pending = std::chrono::seconds(30);   // a stop counts as pending
  // Without the window, while the hold's notice is on screen, slower as the hold ages.
  Duration notice_early = std::chrono::seconds(10);
  Duration notice_early_until = std::chrono::seconds(60);
  Duration notice_middle = std::chrono::seconds(30);
  Duration notice_middle_until = std::chrono::seconds(300);
  Duration notice_late = std::chrono::seconds(60);
  // Neither the window nor the notice in sight.
  Duration unseen = std::chrono::seconds(60);
  // A Finish hold lapses after this long of silent polls.
  Duration silent_lapse = std::chrono::seconds(60);
  // Between two attempts to replace the local service.
  Duration replace_gap = std::chrono::seconds(30);
  // A stop-all's polls while the agents end.
  Duration stop_all_gap = std::chrono::seconds(1);
};

}  // namespace tessellon::shell

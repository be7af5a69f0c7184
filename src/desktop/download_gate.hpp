#pragma once
// Which downloads a page may start by itself: the first after each page load, and each further
// one only on a click or key of the user's (one click, one download, for a short while). Refusals
// that follow each other closely make one burst, logged once.

#include <chrono>
#include <optional>

namespace tessellon::desktop {

class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kClickLasts = std::chrono::seconds(1);
  static constexpr Clock::duration kBurstGap = std::chrono::seconds(1);

  struct Verdict {
    bool allowed = false;
    bool log_refusal = false;  // the first refusal of a burst
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // A new page committed: its first download goes through.
  void page_loaded() { free_ = true; }
  // The user clicked or typed in the page.
  void clicked(Clock::time_point now) { click_ = now; }
  // A download the page starts now.
  Verdict admit(Clock::time_point now);

 private:
  bool free_ = true;
  std::optional<Clock::time_point> click_;
  std::optional<Clock::time_point> last_refusal_;
};

}  // namespace tessellon::desktop

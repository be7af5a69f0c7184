#pragma once
// How a window judges a navigation in two steps. The engine's navigation action does not say
// which frame asks; its answer to the load does. So an address that would act outside the page
// (a tessellon:// link, a hand-off to the desktop) is left for that answer, where a frame inside
// the page gets its own load judged and the page itself gets the link run or the hand-off.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shell/navigation/app_link.hpp"

namespace tessellon::shell {

// The navigation action: the address, whether a click or a key started it, and whether the app
// itself asked for it (it loads its own page, or its page moves within itself).
struct NavigationAsk {
  std::string address;
  bool user_gesture = false;
  bool app_asked = false;
};

namespace navigation_step {
struct Go {
  friend bool operator==(const Go&, const Go&) = default;
};
struct Stop {
  std::string reason;  // empty: refused without a log line of this step
  friend bool operator==(const Stop&, const Stop&) = default;
};
// Load it so far that the engine tells the frame, then judge it (`judge_frame_load`).
struct AtResponse {
  friend bool operator==(const AtResponse&, const AtResponse&) = default;
};
}  // namespace navigation_step
using NavigationStep =
    std::variant<navigation_step::Go, navigation_step::Stop, navigation_step::AtResponse>;

// The answer to a load, where the engine tells whether it is the page itself or a frame in it.
struct FrameLoadAsk {
  std::string address;
  bool top_frame = true;
  bool user_gesture = false;  // of the navigation that asked for the load
  // That gesture, while its download is unused: the loads the page's link leads to carry it.
  std::optional<std::uint64_t> gesture;
};

namespace frame_load {
struct Load {
  friend bool operator==(const Load&, const Load&) = default;
};
struct Refuse {
  std::string reason;
  friend bool operator==(const Refuse&, const Refuse&) = default;
};
struct RunLink {
  AppLink link;
  friend bool operator==(const RunLink&, const RunLink&) = default;
};
struct HandOff {
  friend bool operator==(const HandOff&, const HandOff&) = default;
};
}  // namespace frame_load
using FrameLoadRule =
    std::variant<frame_load::Load, frame_load::Refuse, frame_load::RunLink, frame_load::HandOff>;

inline constexpr std::string_view kAppPageNotAsked = "the app's page, asked for by another page";
inline constexpr std::string_view kAppPageInFrame = "the app's page inside a frame";
inline constexpr std::string_view kLinkFromFrame = "a tessellon:// link from a frame inside the page";
inline constexpr std::string_view kMailFromFrame = "a mail address from a frame inside the page";
inline constexpr std::string_view kNewWindowNoClick =
    "a new window that no click in the page started";

// The first step, on the navigation action of a classified address.
NavigationStep first_step(const LinkTarget& target, bool app_asked);

// The second step, once the engine tells the frame.
FrameLoadRule judge_frame_load(const LinkTarget& target, bool top_frame);

}  // namespace tessellon::shell

#pragma once
// What a page may hand to the desktop (the browser, the mail program) and when: only an
// address the desktop cannot misread, only on the user's own click in the page itself, and at
// most one a second.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/navigation/navigation_url.hpp"

namespace tessellon::shell {

struct DesktopAddress {
  std::string address;
  std::vector<std::string> dropped;  // the names of the mail fields left out
  friend bool operator==(const DesktopAddress&, const DesktopAddress&) = default;
};

// The address as the desktop gets it: http(s) with a host and without a user name or password,
// as written; mailto: with only its to, cc, bcc, subject and body fields. Anything else is
// refused with the reason.
std::expected<DesktopAddress, std::string> desktop_address(const Url& url);

// What the engine tells about the navigation that asks for the hand-off.
struct HandoffAsk {
  bool user_gesture = false;  // a click or a key started it
  bool top_frame = false;     // the page itself, not a frame inside it
};

inline constexpr std::chrono::milliseconds kHandoffSpacing{1000};

// A hand-off from a page's navigation: `desktop_address` when the user started it in the top
// frame and the last hand-off (`last`, updated on success) is at least `spacing` ago.
std::expected<DesktopAddress, std::string> judge_handoff(
    const Url& url, HandoffAsk ask, std::chrono::steady_clock::time_point now,
    std::optional<std::chrono::steady_clock::time_point>& last,
    std::chrono::milliseconds spacing = kHandoffSpacing);

}  // namespace tessellon::shell

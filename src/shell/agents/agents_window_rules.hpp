#pragma once
// The agents window's rules: as tall as its rows need, centred over `main`, and showing only
// the app's own pages.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/notice/notice_rules.hpp"

namespace tessellon::shell {

inline constexpr double kAgentsWindowWidth = 520;

// The inner height for `agents` rows in `groups` groups, with a line for open terminals.
double agents_window_height(std::size_t agents, std::size_t groups, std::uint32_t terminals);

// Where the window's top-left corner goes over `main`'s outer rectangle: centred, never left of
// or above `main`.
WindowRect agents_window_rect(const WindowRect& main, double height);

// The window loads nothing but the app's own pages.
bool agents_window_may_load(std::string_view address);

}  // namespace tessellon::shell

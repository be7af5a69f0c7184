/*
 * Pure geometry and address rules for the agents window, called with plain values and keeping no
 * state.
 */
#include "shell/agents/agents_window_rules.hpp"

#include <algorithm>

#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::shell {
namespace {

constexpr double kRowHeight = 44;
constexpr double kGroupHeight = 30;
constexpr double kChrome = 268;  // heading, notes and buttons
constexpr double kEmptyHeight = 312;
constexpr double kTerminalsLine = 30;
constexpr double kMaxHeight = 560;

}  // namespace

// Three agents in two groups with open terminals give 3 × 44 + 2 × 30 + 268 + 30 = 490. Six agents
// in two groups would need 592 and are capped at 560.
double agents_window_height(std::size_t agents, std::size_t groups, std::uint32_t terminals) {
  double height = agents > 0 ? static_cast<double>(agents) * kRowHeight +
                                   static_cast<double>(groups) * kGroupHeight + kChrome
                             : kEmptyHeight;
  if (terminals != 0) height += kTerminalsLine;
  return std::min(height, kMaxHeight);
}

// With `main` at x = 100 and 1280 wide, the corner goes to 100 + (1280 - 520) / 2 = 480. A `main`
// narrower than 520 gives offset 0, so the window sticks out on the right.
WindowRect agents_window_rect(const WindowRect& main, double height) {
  return WindowRect{
      .x = main.x + std::max(0.0, (main.width - kAgentsWindowWidth) / 2),
      .y = main.y + std::max(0.0, (main.height - height) / 2),
      .width = kAgentsWindowWidth,
      .height = height,
  };
}

bool agents_window_may_load(std::string_view address) {
  return same_origin(address, kShellOrigin);
}

}  // namespace tessellon::shell

/*
 * Turns window states into JSON text and back, and judges whether a stored position still shows on
 * a screen. Reading goes entry by entry through read_state(), so one bad entry does not cost the
 * others. Reading and writing both filter labels through keeps_window_state(), so a label added
 * there takes effect in both directions.
 */
#include "desktop/window_state.hpp"

#include <algorithm>

#include "util/json_reader.hpp"

namespace tessellon::desktop {
namespace {

// Sizes beyond this are no window of any screen; such an entry is dropped.
constexpr int kLargestSide = 100000;

util::JsonResult<WindowState> read_state(const util::Json& j) {
  util::ObjectReader r(j, "WindowState");
  WindowState state;
  r.required("width", state.width);
  r.required("height", state.height);
  std::optional<int> x;
  std::optional<int> y;
  r.optional("x", x);
  r.optional("y", y);
  r.required("maximized", state.maximized);
  r.required("visible", state.visible);
  r.required("decorated", state.decorated);
  r.required("fullscreen", state.fullscreen);
  auto read = r.finish(std::move(state));
  // The state was moved into finish(), so the range check works on the value in `read`.
  if (!read) return read;
  if (read->width <= 0 || read->height <= 0 || read->width > kLargestSide ||
      read->height > kLargestSide) {
    return std::unexpected(std::string("the window size is out of range"));
  }
  // A position needs both coordinates: an entry with only x is kept, but without a position.
  if (x && y) read->position = WindowPosition{*x, *y};
  return read;
}

}  // namespace

bool keeps_window_state(std::string_view label) {
  return label == "main" || label == "agents";
}

bool position_on_screen(const WindowState& state, const std::vector<ScreenArea>& screens,
                        int margin) {
  if (!state.position) return false;
  const long left = state.position->x;
  const long top = state.position->y;
  for (const ScreenArea& screen : screens) {
    // The overlap is the nearer right edge minus the farther left edge, and is negative when the
    // two are apart. A window 800 wide at x 1880 on a screen 1920 wide at 0 gives 1920 - 1880 =
    // 40, too little for a margin of 48.
    const long overlap_x =
        std::min(left + state.width, static_cast<long>(screen.x) + screen.width) -
        std::max(left, static_cast<long>(screen.x));
    const long overlap_y =
        std::min(top + state.height, static_cast<long>(screen.y) + screen.height) -
        std::max(top, static_cast<long>(screen.y));
    // Both overlaps must be reached on the same screen; parts showing on two screens are not added
    // up.
    if (overlap_x >= margin && overlap_y >= margin) return true;
  }
  return false;
}

WindowStates read_window_states(std::string_view text) {
  WindowStates states;
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_object()) return states;
  for (const auto& [label, value] : parsed->items()) {
    if (!keeps_window_state(label)) continue;
    if (auto state = read_state(value)) states.emplace(label, *state);
  }
  return states;
}

std::string write_window_states(const WindowStates& states) {
  util::OrderedJson out = util::OrderedJson::object();
  for (const auto& [label, state] : states) {
    if (!keeps_window_state(label)) continue;
    util::OrderedJson entry = util::OrderedJson::object();
    entry["width"] = state.width;
    entry["height"] = state.height;
    // Without a position both keys are left out, which read_state() takes as no position.
    if (state.position) {
      entry["x"] = state.position->x;
      entry["y"] = state.position->y;
    }
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    out[label] = std::move(entry);
  }
  return util::to_pretty_json(out) + "\n";
}

}  // namespace tessellon::desktop

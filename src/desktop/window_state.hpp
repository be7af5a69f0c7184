#pragma once
// What `main` and `agents` keep across runs: size, position, maximised, visible, decorations and
// full screen, stored as one JSON object keyed by window label. Other windows keep nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::desktop {

struct WindowPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowState {
  // The size and position of the window when neither maximised nor full screen.
  int width = 0;
  int height = 0;
  std::optional<WindowPosition> position;  // absent: the window's own placement
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// True when a window placed at the stored position would show at least `margin` pixels each way
// on one of `screens`; a position left from a screen that is gone is not restored.
bool position_on_screen(const WindowState& state, const std::vector<ScreenArea>& screens,
                        int margin = 48);

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// True for the windows whose state is kept: `main` and `agents`.
bool keeps_window_state(std::string_view label);

// Reads the stored states. A file that does not read gives no states; an entry that does not
// read, or of a window that keeps nothing, is left out and the others are kept.
WindowStates read_window_states(std::string_view text);

// The file's text, with only the windows that keep their state.
std::string write_window_states(const WindowStates& states);

}  // namespace tessellon::desktop

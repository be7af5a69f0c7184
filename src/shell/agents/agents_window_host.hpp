#pragma once
// What the agents window needs of the desktop: `main`'s place, and making, raising and closing
// the window labelled `agents`. The desktop layer implements it; tests use a stand-in.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/notice/notice_rules.hpp"

namespace tessellon::shell {

class AgentsWindowHost {
 public:
  virtual ~AgentsWindowHost() = default;
  // Runs `work` on the main thread, later; tests may run it at once.
  virtual void post(std::function<void()> work) = 0;
  // From any thread.
  virtual bool agents_window_exists() = 0;

  // The rest on the main thread only.
  virtual bool main_exists() = 0;
  // `main`'s outer rectangle in logical pixels.
  virtual std::expected<WindowRect, std::string> main_rect() = 0;
  // Makes the window: `width` × `height` inside, fixed in size, no minimise or maximise, a
  // transient child of `main`, its corner at `at` (centred on the screen without one).
  virtual std::expected<void, std::string> create_agents_window(
      double width, double height, std::optional<WindowRect> at) = 0;
  // Raises and focuses it; a failure is not reported.
  virtual void focus_agents_window() = 0;
  virtual void close_agents_window() = 0;
};

}  // namespace tessellon::shell

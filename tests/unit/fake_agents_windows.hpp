#pragma once
// An agents window host without windows: work posted to the main thread runs at once, and the
// window it would make is kept for the tests to read.

#include <optional>
#include <string>

#include "shell/agents/agents_window_host.hpp"

namespace tessellon::testing {

class FakeAgentsWindows final : public shell::AgentsWindowHost {
 public:
  void post(std::function<void()> work) override { work(); }
  bool agents_window_exists() override { return window.has_value(); }
  bool main_exists() override { return has_main; }
  std::expected<shell::WindowRect, std::string> main_rect() override {
    if (!main) return std::unexpected(std::string("no rectangle"));
    return *main;
  }
  std::expected<void, std::string> create_agents_window(
      double width, double height, std::optional<shell::WindowRect> at) override {
    ++created;
    window = at.value_or(shell::WindowRect{-1, -1, width, height});
    window->width = width;
    window->height = height;
    return {};
  }
  void focus_agents_window() override { ++focused; }
  void close_agents_window() override { window.reset(); }

  bool has_main = true;
  std::optional<shell::WindowRect> main = shell::WindowRect{100, 50, 1280, 800};
  std::optional<shell::WindowRect> window;  // x and y -1: centred on the screen
  int created = 0;
  int focused = 0;
};

}  // namespace tessellon::testing

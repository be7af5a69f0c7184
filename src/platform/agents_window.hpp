#pragma once
// The agents window over the app's labelled windows: fixed in size, without minimise or
// maximise, a transient child of `main`.

#include <memory>
#include <string_view>

#include "platform/window_set.hpp"
#include "shell/agents/agents_window_host.hpp"

namespace tessellon::platform {

inline constexpr std::string_view kAgentsLabel = "agents";

class AgentsWindows final : public shell::AgentsWindowHost {
 public:
  explicit AgentsWindows(std::weak_ptr<WindowSet> windows) : windows_(std::move(windows)) {}

  void post(std::function<void()> work) override;
  bool agents_window_exists() override;
  bool main_exists() override;
  std::expected<shell::WindowRect, std::string> main_rect() override;
  std::expected<void, std::string> create_agents_window(
      double width, double height, std::optional<shell::WindowRect> at) override;
  void focus_agents_window() override;
  void close_agents_window() override;

 private:
  std::weak_ptr<WindowSet> windows_;
};

}  // namespace tessellon::platform

#pragma once
// The menu's actions on the windows and its dialogs, over the app's window set.

#include <memory>

#include "platform/window_set.hpp"
#include "shell/menu/menu_host.hpp"

namespace tessellon::platform {

inline constexpr const char* kSettingsLabel = "settings";

class MenuWindows final : public shell::MenuHost {
 public:
  explicit MenuWindows(std::weak_ptr<WindowSet> windows) : windows_(std::move(windows)) {}

  void reload_main() override;
  void set_main_zoom(double factor) override;
  std::expected<void, std::string> open_settings_window() override;

 private:
  WebKitWebView* main_view() const;
  std::weak_ptr<WindowSet> windows_;
};

}  // namespace tessellon::platform

#pragma once
// What the menu's actions need of the windows (dialogs go through `DialogHost`). The desktop layer implements it; tests
// use a fake.

#include <expected>
#include <string>


namespace tessellon::shell {

class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // Main thread only; each does nothing when `main` is gone.
  virtual void reload_main() = 0;
  virtual void set_main_zoom(double factor) = 0;
  // Focuses the settings window when it is open, else creates it.
  virtual std::expected<void, std::string> open_settings_window() = 0;

};

}  // namespace tessellon::shell

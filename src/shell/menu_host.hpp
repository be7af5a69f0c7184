#pragma once
// What the menu's actions need of the windows and dialogs. The desktop layer implements it; tests
// use a fake.

#include <expected>
#include <string>

#include "runtime/asio.hpp"

namespace tessellon::shell {

class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // Main thread only; each does nothing when `main` is gone.
  virtual void reload_main() = 0;
  virtual void set_main_zoom(double factor) = 0;
  // True when `main`'s page accepted the script for evaluation.
  virtual bool eval_in_main(const std::string& script) = 0;
  // Focuses the settings window when it is open, else creates it.
  virtual std::expected<void, std::string> open_settings_window() = 0;

  // From tasks. Dialogs modal to `main` when it exists; they never fail towards the caller: a
  // confirmation that could not be shown is a "no", a message one is closed.
  virtual Task<bool> confirm(std::string title, std::string message, std::string confirm_label) = 0;
  virtual Task<void> message(std::string title, std::string message) = 0;
};

}  // namespace tessellon::shell

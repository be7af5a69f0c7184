#pragma once
// The windows as the shell sees them, without a display: records the page states sent, where
// `main` was sent, what went to the desktop and which scripts ran. Safe from any thread.

#include <algorithm>
#include <expected>
#include <functional>
#include <utility>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/page_sink.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::testing {

// As a window does: the app's own page asked for while the window shows it (a load here comes at
// once, so none is ever on its way) is not loaded again; it takes the page state sent to it.
inline bool loads_nothing(const std::optional<std::string>& shown, std::string_view to) {
  const auto own = [](std::string_view address) {
    return std::ranges::any_of(shell::shell_origins(), [&](const std::string& origin) {
      return address.starts_with(origin + "/");
    });
  };
  return shown && own(*shown) && own(to);
}

class RecordingWindows : public shell::PageSink, public shell::WindowHost {
 public:
  std::expected<void, std::string> emit(std::string_view label, std::string_view,
                                        std::string) override {
    std::lock_guard lock(mu);
    emitted.emplace_back(label);
    return {};
  }
  bool has_window(std::string_view label) override { return label == "main"; }
  std::optional<std::string> current_address(std::string_view) override {
    std::lock_guard lock(mu);
    return address;
  }
  std::expected<void, std::string> navigate(std::string_view, std::string to,
                                            shell::MainAsk ask) override {
    run_before_next_load();
    return record_navigation(std::move(to), ask);
  }
  std::expected<void, std::string> navigate_if(std::string_view, std::string to,
                                               std::function<bool()> still_wanted,
                                               shell::MainAsk ask) override {
    if (hold_conditional_loads) {
      std::lock_guard lock(mu);
      held_loads.push_back(HeldLoad{std::move(to), std::move(still_wanted), ask});
      return {};
    }
    run_before_next_load();
    if (!still_wanted()) return {};
    return record_navigation(std::move(to), ask);
  }
  // Starts the held loads, as the UI thread would; each check goes with its load.
  void start_held_loads() {
    std::vector<HeldLoad> loads;
    {
      std::lock_guard lock(mu);
      loads = std::exchange(held_loads, {});
    }
    for (auto& load : loads) {
      if (load.still_wanted()) (void)record_navigation(std::move(load.to), load.ask);
      load.still_wanted = nullptr;  // what it held goes once its load started
    }
  }
  void present(std::string_view) override {
    std::lock_guard lock(mu);
    ++presented;
  }
  std::expected<void, std::string> open_external(std::string to) override {
    std::lock_guard lock(mu);
    if (open_fails) return std::unexpected(*open_fails);
    opened.push_back(std::move(to));
    return {};
  }
  std::expected<void, std::string> evaluate_script(std::string_view label,
                                                   std::string script) override {
    std::lock_guard lock(mu);
    scripts.push_back(std::string(label) + ": " + script);
    return {};
  }

  // Copies taken under the lock, for tests whose tasks may still run.
  std::vector<std::string> navigations_now() { return copy(navigations); }
  // Who asked for each navigation, in order.
  std::vector<shell::MainAsk> asks_now() {
    std::lock_guard lock(mu);
    return asks;
  }
  std::vector<std::string> opened_now() { return copy(opened); }
  std::vector<std::string> scripts_now() { return copy(scripts); }

  std::mutex mu;
  // Runs once, as the next load is about to start: what comes in at that moment (a window's
  // load starts later, on the UI thread, than the request that asked for it).
  std::function<void()> before_next_load;
  // Loads that check first are held until `start_held_loads`, as a window's are until the UI
  // thread gets to them.
  bool hold_conditional_loads = false;
  struct HeldLoad {
    std::string to;
    std::function<bool()> still_wanted;
    shell::MainAsk ask;
  };
  std::vector<HeldLoad> held_loads;
  // The address `main` shows; a navigation moves it unless `follow_navigations` is off.
  std::optional<std::string> address;
  bool follow_navigations = true;
  std::optional<std::string> open_fails;  // the opener's error, as on a desktop without a handler
  std::vector<std::string> emitted;
  std::vector<std::string> navigations;
  std::vector<shell::MainAsk> asks;
  std::vector<std::string> opened;
  std::vector<std::string> scripts;
  int presented = 0;

 private:
  std::vector<std::string> copy(const std::vector<std::string>& from) {
    std::lock_guard lock(mu);
    return from;
  }
 private:
  void run_before_next_load() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      hook = std::exchange(before_next_load, nullptr);
    }
    if (hook) hook();
  }
  std::expected<void, std::string> record_navigation(std::string to, shell::MainAsk ask) {
    std::lock_guard lock(mu);
    if (loads_nothing(address, to)) return {};
    navigations.push_back(to);
    asks.push_back(ask);
    if (follow_navigations) address = std::move(to);
    return {};
  }
};

}  // namespace tessellon::testing

#pragma once
// What the navigation code needs of the windows: look one up, read its address, send it
// somewhere, bring it forward, and hand an address to the system's browser. The desktop layer
// implements it beside its page sink (the same object serves both); tests use a fake.
// Every call may come from any thread and never waits for the window: navigations are queued
// to the main thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/main_requests.hpp"

namespace tessellon::shell {

class Shell;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(std::string_view label) = 0;
  // The address of the page the window shows: what its main frame committed, or moved to within
  // that page; not a load that is only asked for. None before its first commit, or when it cannot
  // be read.
  virtual std::optional<std::string> current_address(std::string_view label) = 0;
  // Fails when there is no such window or the address is not one. Who asked goes with the load
  // to the navigation the engine makes of it, and with the download it may turn into. The app's
  // own page, asked for while the window shows it with no load of another page on its way, or
  // while it is already on its way for the app, is not loaded again: it takes the page state the
  // app sends.
  virtual std::expected<void, std::string> navigate(std::string_view label, std::string address,
                                                    MainAsk ask) = 0;
  // As navigate, but the load starts only if `still_wanted()` holds when it would start, on the
  // UI thread, in order with every other navigation: a request that a newer one may overtake
  // between its check and its load asks here, so the newer one's load always comes last.
  virtual std::expected<void, std::string> navigate_if(std::string_view label, std::string address,
                                                       std::function<bool()> still_wanted,
                                                       MainAsk ask) {
    if (!still_wanted()) return {};
    return navigate(label, std::move(address), ask);
  }
  // Shows, un-minimises and focuses.
  virtual void present(std::string_view label) = 0;
  // The system's default handler for the address (browser, mail program).
  virtual std::expected<void, std::string> open_external(std::string address) = 0;
  // Runs `script` in the page the window shows, in the page's own script world. Fails when
  // there is no such window; the script's own outcome is not awaited.
  virtual std::expected<void, std::string> evaluate_script(std::string_view label,
                                                           std::string script) {
    (void)script;
    return std::unexpected("no page of " + std::string(label) + " runs scripts here");
  }
};

// The shell's window host: the page sink when it is one, else none (no windows).
WindowHost* window_host(Shell& shell);

}  // namespace tessellon::shell

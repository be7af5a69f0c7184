#pragma once
// The data behind the lock "nav": what `main` may show and what it shows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessellon::shell {

// What an address belongs to, by origin.
enum class PageKind : std::uint8_t {
  ShellPages = 0,
  LocalWorkbench = 1,
  DistantWorkbench = 2,
  HostedApp = 3,
  Inline = 4,
  None = 255,
};

// What `main` shows.
enum class MainSpace : std::uint8_t {
  LocalWorkbench = 0,
  DistantWorkbench = 1,
  HostedWorkspace = 2,
  ShellPage = 255,
};

// The key of the current load of This machine's workbench in `main`: none yet, a page that is
// no workbench, or the 32-digit key minted for the load.
struct NoPageKey {
  friend bool operator==(const NoPageKey&, const NoPageKey&) = default;
};
struct NotWorkbenchPage {
  friend bool operator==(const NotWorkbenchPage&, const NotWorkbenchPage&) = default;
};
using PageKey = std::variant<NoPageKey, NotWorkbenchPage, std::string>;

struct Navigation {
  std::vector<std::string> allowed_origins;  // the app's own pages
  std::optional<std::string> local_origin;
  std::optional<std::string> distant_origin;
  std::optional<std::string> hosted_origin;
  PageKey page_key;
  PageKind main_page = PageKind::None;  // what `main` started loading last
  bool signed_in = false;
  bool handoff_pending = false;
  // When a page last handed an address to the desktop; they go out at most once a second.
  std::optional<std::chrono::steady_clock::time_point> last_desktop_handoff;
};

}  // namespace tessellon::shell

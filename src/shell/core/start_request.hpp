#pragma once
// What the app's command line asks for. The app has two options of its own, `--help` and
// `--version`, answered without a window; any other option is refused the same way. Everything
// else starts (or reaches) the app, which follows the `tessellon://` links among the arguments and
// ignores the rest.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessellon::shell {

namespace start_request {
struct Help {
  friend bool operator==(const Help&, const Help&) = default;
};
struct Version {
  friend bool operator==(const Version&, const Version&) = default;
};
// An option the app does not know: an error, and the app neither starts nor is reached.
struct UnknownOption {
  std::string option;
  friend bool operator==(const UnknownOption&, const UnknownOption&) = default;
};
// Start the app, or hand these links to the one running.
struct Run {
  std::vector<std::string> links;
  friend bool operator==(const Run&, const Run&) = default;
};
}  // namespace start_request

using StartRequest = std::variant<start_request::Help, start_request::Version,
                                  start_request::UnknownOption, start_request::Run>;

// The arguments after the program's name. Any argument that starts with "-" and is not one of
// the app's options is an unknown option, wherever it stands (the first such wins); else
// `--help` or `-h` asks for the usage and `--version` for the version (the first of these wins);
// after "--" no argument is an option. Otherwise the app runs with the arguments
// that are `tessellon:` links (the scheme in any letter case). GApplication's own
// `--gapplication-service` (a start by the session bus) is left to GApplication.
StartRequest read_start_request(std::span<const std::string_view> arguments);

// An argument that names a `tessellon:` link (the link grammar judges the rest later).
bool is_app_link_argument(std::string_view argument);

// The text `--help` prints: what the app is, the links it takes, the variables a user may set.
std::string usage_text(std::string_view program);
// The line `--version` prints.
std::string version_text();
// What an unknown option prints on stderr before the app exits with status 2.
std::string unknown_option_text(std::string_view program, std::string_view option);
inline constexpr int kUsageExitStatus = 2;

// What a second start says when it cannot reach the running app: why (this start has no session
// bus, or the running app is on another bus or none), which links were not opened and what to do.
std::string refused_start_text(std::span<const std::string> links, bool has_bus);
// The one line a second start prints once it handed its links to the running app.
std::string handed_over_text(std::span<const std::string> links);

// What a start says when it cannot open a display (`display` is DISPLAY, none when unset): that
// there is none, and the README's command that starts the app under a virtual display.
std::string no_display_text(std::optional<std::string_view> display);
inline constexpr std::string_view kHeadlessCommand =
    "bash scripts/setup.sh && xvfb-run -a dbus-run-session -- ./scripts/run.sh";

}  // namespace tessellon::shell

#pragma once
// The running app's version as start-up and `main` report it: the bookkeeping of
// `lastAppVersion` and the user agent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/context_services.hpp"

namespace tessellon::shell {

// What start-up does about the stored `lastAppVersion`.
struct VersionSteps {
  bool installed = false;                   // first start: record app.installed
  std::optional<std::string> updated_from;  // the older stored version: record update.installed
  bool store = false;                       // write the running version into settings.json
  friend bool operator==(const VersionSteps&, const VersionSteps&) = default;
};

// `existed`: settings.json was there; `stored`: its lastAppVersion. Only a stored semantic
// version below the running one counts as an update; anything that differs is rewritten.
VersionSteps version_steps(bool existed, const std::optional<std::string>& stored,
                           std::string_view running);

// What the user agent promises a workbench page. A capability is announced only once the app
// carries it out.
struct AppCapabilities {
  bool updates = false;      // TessellonUpdates/1
  bool connections = false;  // TessellonConnections/1
};
inline constexpr AppCapabilities kBuiltCapabilities{.updates = true, .connections = true};

std::string user_agent(std::string_view version, std::uint32_t protocol,
                       const AppCapabilities& capabilities);
// The running app's: its version, the newest protocol of the embedded release description and
// the capabilities this build carries.
std::string app_user_agent();

}  // namespace tessellon::shell

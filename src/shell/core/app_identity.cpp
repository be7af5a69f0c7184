/*
 * Works out what start-up should record by comparing the stored version with the running one, and
 * builds the user agent from version, protocol and capabilities.
 */
#include "shell/core/app_identity.hpp"

#include <fmt/format.h>

#include "cli/release.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {

VersionSteps version_steps(bool existed, const std::optional<std::string>& stored,
                           std::string_view running) {
  VersionSteps steps;
  steps.installed = !existed;
  // An absent stored version compares unequal to the running one, so it is written too.
  steps.store = !existed || stored != running;
  if (!stored) return steps;
  auto old_version = util::parse_semver(*stored);
  auto new_version = util::parse_semver(running);
  // Stored "1.2.0" with "1.3.0" running sets `updated_from`; a downgrade or an unparsable version
  // is stored without counting as an update.
  if (old_version && new_version && util::compare(*new_version, *old_version) > 0) {
    steps.updated_from = stored;
  }
  return steps;
}

std::string user_agent(std::string_view version, std::uint32_t protocol,
                       const AppCapabilities& capabilities) {
  std::string tokens;
  // Each token carries its own trailing space, so leaving one out leaves no gap.
  if (capabilities.updates) tokens += "TessellonUpdates/1 ";
  if (capabilities.connections) tokens += "TessellonConnections/1 ";
  return fmt::format(
      "Mozilla/5.0 (X11; Linux {}) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
      "Safari/605.1.15 {}TessellonDesktop/{} (protocol {})",
#if defined(__x86_64__)
      "x86_64",
#elif defined(__aarch64__)
      "aarch64",
#else
      "unknown",
#endif
      tokens, version, protocol);
}

std::string app_user_agent() {
  return user_agent(kAppVersion, cli::release_description().protocol.max, kBuiltCapabilities);
}

}  // namespace tessellon::shell

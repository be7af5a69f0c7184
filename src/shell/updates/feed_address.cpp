/*
 * Picks the base address of the release feed, falling back to the built-in one with a warning when
 * the given value is refused, and joins base and channel into the address to ask.
 */
#include "shell/updates/feed_address.hpp"

#include <fmt/format.h>

#include "updater/address_rule.hpp"
#include "util/text.hpp"

namespace tessellon::shell {

FeedBase feed_base(std::optional<std::string_view> value) {
  const std::string_view trimmed = value ? util::trim(*value) : std::string_view();
  // Unset, empty and blank values all count as not given, so they bring no warning.
  if (trimmed.empty()) return {std::string(kBuiltInFeedBase), std::nullopt};
  auto allowed = updater::check_address(trimmed);
  if (allowed) return {std::string(trimmed), std::nullopt};
  const std::string refusal = updater::refusal_text(allowed.error(), kFeedBaseVariable, trimmed);
  return {std::string(kBuiltInFeedBase), fmt::format("{}; using {}", refusal, kBuiltInFeedBase)};
}

// A base ending in "//" loses both slashes, so the joined path has just one before "desktop".
std::string feed_endpoint(std::string_view base, bool prerelease) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/desktop/{}/latest.json", base, prerelease ? "canary" : "stable");
}

bool is_prerelease_channel(std::string_view channel) {
  return channel == "beta" || channel == "canary";
}

}  // namespace tessellon::shell

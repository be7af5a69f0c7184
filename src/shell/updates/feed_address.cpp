#include "shell/updates/feed_address.hpp"

#include <fmt/format.h>

#include "updater/address_rule.hpp"
#include "util/text.hpp"

namespace tessellon::shell {

FeedBase feed_base(std::optional<std::string_view> value) {
  const std::string_view trimmed = value ? util::trim(*value) : std::string_view();
  if (trimmed.empty()) return {std::string(kBuiltInFeedBase), std::nullopt};
  std::string refusal;
  if (auto parts = updater::parse_address(trimmed); !parts) {
    refusal = fmt::format("{} is not a URL: {}", kFeedBaseVariable, parts.error());
  } else if (!updater::address_allowed(*parts)) {
    refusal =
        fmt::format("{} must be https (http only on this machine): {}", kFeedBaseVariable,
                    updater::address_for_message(trimmed));
  } else {
    return {std::string(trimmed), std::nullopt};
  }
  return {std::string(kBuiltInFeedBase), fmt::format("{}; using {}", refusal, kBuiltInFeedBase)};
}

std::string feed_endpoint(std::string_view base, bool prerelease) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/desktop/{}/latest.json", base, prerelease ? "canary" : "stable");
}

bool is_prerelease_channel(std::string_view channel) {
  return channel == "beta" || channel == "canary";
}

}  // namespace tessellon::shell

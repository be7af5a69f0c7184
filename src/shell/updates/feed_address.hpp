#pragma once
// The release feed's address: "{base}/desktop/{channel}/latest.json", the base from
// TESSELLON_RELEASES_URL when it is acceptable (https, or http on this machine), else built in.

#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

inline constexpr std::string_view kBuiltInFeedBase = "https://releases.tessellon.dev";
inline constexpr std::string_view kFeedBaseVariable = "TESSELLON_RELEASES_URL";

struct FeedBase {
  std::string base;
  // Set when the variable held a value that was refused: the warn line to log.
  std::optional<std::string> warning;
};

// `value` is the variable's value, none when unset.
FeedBase feed_base(std::optional<std::string_view> value);

// `prerelease` picks the channel "canary", else "stable"; trailing slashes of the base go.
std::string feed_endpoint(std::string_view base, bool prerelease);

// True for exactly "beta" and "canary".
bool is_prerelease_channel(std::string_view channel);

}  // namespace tessellon::shell

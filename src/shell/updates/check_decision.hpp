#pragma once
// The update check's decisions as plain functions: whether a check is due (`update_check_due`),
// and what a feed answer means with or without a build already downloaded. The check task
// applies them.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "shell/core/update_types.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "updater/release_feed.hpp"

namespace tessellon::shell {

inline constexpr auto kUpdateCheckPeriod = std::chrono::seconds(900);

// The feed's answer: nothing new, an update, or an error's text.
using FeedAnswer = std::expected<std::optional<updater::UpdateRecord>, std::string>;

namespace check_step {
// Status Failed with the message.
struct Fail {
  std::string message;
};
// Forget `available_update`; status UpToDate.
struct NothingNew {};
// Download this build now.
struct Download {
  updater::UpdateRecord record;
};
// Keep it as `available_update`; status Available.
struct Offer {
  updater::UpdateRecord record;
};
// A downloaded build stays: log `warning` when set, drop what was found, and set `status` when
// set (Ready of the downloaded build, unless the status already says Ready or DownloadFailed).
struct KeepDownloaded {
  std::optional<std::string> warning;
  std::optional<UpdateStatus> status;
};
}  // namespace check_step

using CheckStep = std::variant<check_step::Fail, check_step::NothingNew, check_step::Download,
                               check_step::Offer, check_step::KeepDownloaded>;

// `downloaded` is the version of the build waiting to be installed, if any; `download` whether
// the user asked for it or automatic downloads are on.
CheckStep decide_after_feed(const std::optional<std::string>& downloaded,
                            const UpdateStatus& status, FeedAnswer answer, bool download);

}  // namespace tessellon::shell

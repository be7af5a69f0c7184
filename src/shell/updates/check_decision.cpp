/*
 * Decides whether an update check is due and which step follows the feed's answer, keeping no
 * state. Without a downloaded build, the answer and `download` settle the step; with one, only a
 * newer version displaces it.
 */
#include "shell/updates/check_decision.hpp"

#include <fmt/format.h>

#include "util/semver.hpp"

namespace tessellon::shell {
// True only when `a` is strictly newer: 1.10.0 beats 1.9.0, while equal or unparsable versions
// give false.
bool compare_versions(std::string_view a, std::string_view b) {
  auto va = util::parse_semver(a);
  auto vb = util::parse_semver(b);
  return va && vb && util::compare(*va, *vb) > 0;
}

bool update_check_due(std::optional<WallTime> last_check, WallTime now) {
  if (!last_check) return true;
  // The clock was set back; without this, checks would pause until it passed the old time again.
  if (now < *last_check) return true;
  return now - *last_check >= kUpdateCheckPeriod;
}

CheckStep decide_after_feed(const std::optional<std::string>& downloaded,
                            const UpdateStatus& status, FeedAnswer answer, bool download) {
  if (!downloaded) {
    if (!answer) return check_step::Fail{std::move(answer.error())};
    if (!*answer) return check_step::NothingNew{};
    if (download) return check_step::Download{std::move(**answer)};
    return check_step::Offer{std::move(**answer)};
  }
  // A newer build is downloaded here even when `download` is false.
  if (answer && *answer && compare_versions((*answer)->version, *downloaded)) {
    return check_step::Download{std::move(**answer)};
  }
  check_step::KeepDownloaded keep;
  if (!answer) {
    keep.warning =
        fmt::format("app update check failed; the downloaded build stays: {}", answer.error());
  }
  // With 1.2.0 downloaded, a status of Available turns into Ready for 1.2.0, while DownloadFailed
  // stays visible.
  if (!std::holds_alternative<update_status::Ready>(status) &&
      !std::holds_alternative<update_status::DownloadFailed>(status)) {
    keep.status = update_status::Ready{*downloaded};
  }
  return keep;
}

}  // namespace tessellon::shell

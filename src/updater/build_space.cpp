/*
 * Refuses or stops a download that would leave too little free disk space. One check runs before
 * the start with nothing yet to come; further checks run ahead of the pieces, spaced out by
 * `checked_at_`, the written count at the last reading.
 */
#include "updater/build_space.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tessellon::updater {
namespace {

constexpr std::uint64_t kReadEvery = std::uint64_t{1} << 20;

constexpr std::string_view kRefused = "The update was not downloaded";
constexpr std::string_view kStopped = "The download was stopped";

UpdaterError no_space(std::string_view what, const std::filesystem::path& folder) {
  return UpdaterError{
      UpdaterError::Kind::Io,
      fmt::format("{}: it would have left too little free disk space in {}.", what, folder.string()),
      std::make_error_code(std::errc::no_space_on_device)};
}

}  // namespace

BuildSpace::BuildSpace(std::filesystem::path folder, desktop::SpaceRule rule,
                       desktop::SpaceReader read)
    : folder_(std::move(folder)), rule_(rule), read_(std::move(read)) {}

bool BuildSpace::fits(std::uint64_t still_to_come) const {
  const auto space = read_ ? read_(folder_) : desktop::read_disk_space(folder_);
  // Space that cannot be read counts as enough, so a failed reading does not block the update.
  if (!space) return true;
  return !desktop::leaves_too_little(*space, still_to_come, rule_);
}

std::expected<void, UpdaterError> BuildSpace::before_start() const {
  if (fits(0)) return {};
  return std::unexpected(no_space(kRefused, folder_));
}

std::expected<void, UpdaterError> BuildSpace::before_piece(std::uint64_t written,
                                                           std::uint64_t length,
                                                           std::optional<std::uint64_t> total) {
  // The first piece is checked whatever its size. After a check at 0, a piece at 600,000 is let
  // through unchecked and one at 1,200,000 is checked.
  if (checked_at_ && written - *checked_at_ < kReadEvery) return {};
  const bool first = !checked_at_;
  checked_at_ = written;
  // With a total of 5,000,000 and 2,000,000 written, 3,000,000 are to come. If the total is
  // unknown or already reached, the piece's own length counts.
  const std::uint64_t still_to_come =
      std::max<std::uint64_t>(length, total && *total > written ? *total - written : 0);
  if (fits(still_to_come)) return {};
  return std::unexpected(no_space(first ? kRefused : kStopped, folder_));
}

}  // namespace tessellon::updater

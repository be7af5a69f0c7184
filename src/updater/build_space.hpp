#pragma once
// The free-space rule of page downloads, kept by a build download in the folder of the file it
// replaces: refused before it starts when the folder is already short of the space to keep or the
// build's announced length does not fit, and stopped when the folder falls short while it comes.
// The space is read again each time another MiB has been written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "desktop/disk_space.hpp"
#include "updater/updater_error.hpp"

namespace tessellon::updater {

class BuildSpace {
 public:
  // `read` empty: the file system's own figures.
  BuildSpace(std::filesystem::path folder, desktop::SpaceRule rule, desktop::SpaceReader read);

  // Before the request.
  std::expected<void, UpdaterError> before_start() const;
  // Before a piece of `length` bytes is written after `written` bytes; `total` is the build's
  // announced length.
  std::expected<void, UpdaterError> before_piece(std::uint64_t written, std::uint64_t length,
                                                 std::optional<std::uint64_t> total);

 private:
  // Whether `still_to_come` more bytes fit; a folder whose space cannot be read counts as roomy.
  bool fits(std::uint64_t still_to_come) const;

  std::filesystem::path folder_;
  desktop::SpaceRule rule_;
  desktop::SpaceReader read_;
  std::optional<std::uint64_t> checked_at_;  // `written` at the last reading
};

}  // namespace tessellon::updater

#pragma once
// Installing a downloaded build over the running app's own file. Only a self-contained build
// can do that: the file named by $APPIMAGE. The build streams into a temporary file beside it
// (`StagedBuild`, created exclusively with mode 0600, named ".NAME.update-XXXXXX"); once its
// signature passed and the install is due, it gets the old file's mode (executable), is flushed
// to disk and renamed over the old file, and the folder is flushed. A kill at any point leaves
// the old file or the new one, whole; a temporary file left behind is removed at the next start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater_error.hpp"
#include "util/unique_fd.hpp"

namespace tessellon::updater {

// "This build can’t update itself. Download the latest from {site}."
std::string cannot_update_itself_text(std::string_view site);

// The file named by $APPIMAGE (links resolved), or none for a build that cannot replace itself.
std::optional<std::filesystem::path> self_updating_file();

// A build on its way to replacing `target`, in a temporary file beside it. Dropping it removes
// the file unless it was installed.
class StagedBuild {
 public:
  static std::expected<std::unique_ptr<StagedBuild>, UpdaterError> create(
      const std::filesystem::path& target);
  ~StagedBuild();
  StagedBuild(const StagedBuild&) = delete;
  StagedBuild& operator=(const StagedBuild&) = delete;

  std::expected<void, UpdaterError> write(std::span<const std::uint8_t> bytes);
  // Hands the whole file, as written, to `use` (mapped, not read into memory).
  template <class F>
  auto with_contents(F&& use) const -> std::expected<decltype(use(std::span<const std::uint8_t>{})),
                                                     UpdaterError>;
  // Gives the file the target's mode (at least executable for its owner), flushes it, renames
  // it over the target and flushes the folder. After success the file is the target's.
  std::expected<void, UpdaterError> install();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  std::uint64_t size() const { return size_; }

 private:
  StagedBuild(std::filesystem::path target, std::filesystem::path path, util::UniqueFd fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}
  std::expected<std::span<const std::uint8_t>, UpdaterError> map() const;
  void unmap(std::span<const std::uint8_t> mapped) const;

  std::filesystem::path target_;
  std::filesystem::path path_;
  util::UniqueFd fd_;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

template <class F>
auto StagedBuild::with_contents(F&& use) const
    -> std::expected<decltype(use(std::span<const std::uint8_t>{})), UpdaterError> {
  auto mapped = map();
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  auto result = use(*mapped);
  unmap(*mapped);
  return result;
}

// Whether `name` is one of the temporary files a StagedBuild for `target` makes.
bool is_staged_build_name(const std::filesystem::path& target, std::string_view name);

// Removes what a StagedBuild for `target` left behind (a kill, a power cut): only regular files
// of this user named as `is_staged_build_name` says, never a link, last changed before `before`
// (read with `util::coarse_now`, the clock file times come from). Gives the removed files.
std::vector<std::filesystem::path> remove_leftover_builds(
    const std::filesystem::path& target, std::chrono::system_clock::time_point before);

// Installs `build` over its target, or refuses with NotSelfUpdating (no build: this app cannot
// replace itself), whose text names `site` for the download. Gives the installed file.
std::expected<std::filesystem::path, UpdaterError> install_build(StagedBuild* build,
                                                                 std::string_view site);

}  // namespace tessellon::updater

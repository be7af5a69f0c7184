#pragma once
// The app's updater: asks the release feed whether a newer build exists, streams a build into a
// temporary file beside the app's own and checks its signature before anyone keeps it. The
// blocking calls run on the caller's thread; the tasks run them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/disk_space.hpp"
#include "runtime/asio.hpp"
#include "updater/http_get.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"
#include "updater/self_install.hpp"
#include "updater/updater_error.hpp"

namespace tessellon::updater {

// The updater's time limits. The feed must have answered within the check limit. A build
// download that no data reaches for the stall limit (also before its first byte) ends as
// stalled. The download limit ends one however steadily the data comes: a server that drips a
// little now and then never stalls, so this is what ends it and frees the check for the next
// one. An hour lets a 200 MB build through on a line of about 60 KB/s.
inline constexpr std::chrono::milliseconds kCheckLimit = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kStallLimit = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kDownloadLimit = std::chrono::hours(1);
inline constexpr std::string_view kDownloadTooLongText = "The download took too long. Try again.";

struct UpdaterConfig {
  std::string endpoint;  // the feed's address
  PublicKey key;
  std::string running_version;
  std::string platform = platform_key();
  std::string user_agent;
  std::chrono::milliseconds check_limit = kCheckLimit;
  std::size_t max_feed_bytes = 1024 * 1024;
  std::size_t max_build_bytes = std::size_t{1024} * 1024 * 1024;
  std::chrono::milliseconds download_limit = kDownloadLimit;
  std::chrono::milliseconds stall_limit = kStallLimit;
  // The space a build download leaves free in the folder of the file it replaces.
  desktop::SpaceRule space;
  desktop::SpaceReader read_space;  // empty: the file system's own figures
};

using CheckResult = std::expected<std::optional<UpdateRecord>, UpdaterError>;
// The build, in its temporary file beside the file it is to replace.
using DownloadResult = std::expected<std::shared_ptr<StagedBuild>, UpdaterError>;

// Nothing (no newer release), the newer release, or an error. An abort ends it as Network.
CheckResult check_blocking(const UpdaterConfig& config,
                           std::shared_ptr<const TransferAbort> abort = nullptr);

// Streams the build into a temporary file beside `target` and checks its signature; a refused or
// unfinished build is never handed out, and its file is gone. An abort ends it as Network; too
// little free space in `target`'s folder (`BuildSpace`) as Io with no_space_on_device.
DownloadResult download_blocking(const UpdaterConfig& config, const UpdateRecord& record,
                                 const std::filesystem::path& target, const ChunkHandler& on_chunk,
                                 std::shared_ptr<const TransferAbort> abort);

namespace detail {
Task<CheckResult> check_for_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                   std::shared_ptr<const TransferAbort> parent);
Task<DownloadResult> download_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                     std::shared_ptr<const UpdateRecord> record,
                                     std::filesystem::path target,
                                     std::shared_ptr<const ChunkHandler> on_chunk,
                                     std::shared_ptr<const TransferAbort> parent);
}  // namespace detail

// The tasks run the blocking calls on `pool`. A task dropped mid-way aborts its transfer, and so
// do aborting `parent` (may be empty) and the stop of `pool` (`blocking_stop_token`), which the
// runtime's shutdown requests.
inline Task<CheckResult> check_for_update(Executor pool, UpdaterConfig config,
                                          std::shared_ptr<const TransferAbort> parent = nullptr) {
  return detail::check_for_update(
      std::move(pool), std::make_shared<const UpdaterConfig>(std::move(config)), std::move(parent));
}

inline Task<DownloadResult> download_update(Executor pool, UpdaterConfig config,
                                            UpdateRecord record, std::filesystem::path target,
                                            ChunkHandler on_chunk,
                                            std::shared_ptr<const TransferAbort> parent) {
  return detail::download_update(
      std::move(pool), std::make_shared<const UpdaterConfig>(std::move(config)),
      std::make_shared<const UpdateRecord>(std::move(record)), std::move(target),
      std::make_shared<const ChunkHandler>(std::move(on_chunk)), std::move(parent));
}

}  // namespace tessellon::updater

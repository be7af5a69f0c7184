#pragma once
// The app's updater: asks the release feed whether a newer build exists, downloads a build and
// checks its signature before anyone keeps its bytes. The blocking calls run on the caller's
// thread; the tasks run them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "updater/http_get.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"
#include "updater/updater_error.hpp"

namespace tessellon::updater {

struct UpdaterConfig {
  std::string endpoint;  // the feed's address
  PublicKey key;
  std::string running_version;
  std::string platform = platform_key();
  std::string user_agent;
  std::chrono::milliseconds check_limit = std::chrono::seconds(30);
  std::size_t max_feed_bytes = 1024 * 1024;
  std::size_t max_build_bytes = std::size_t{512} * 1024 * 1024;
};

using CheckResult = std::expected<std::optional<UpdateRecord>, UpdaterError>;
using DownloadResult = std::expected<std::vector<std::uint8_t>, UpdaterError>;

// Nothing (no newer release), the newer release, or an error.
CheckResult check_blocking(const UpdaterConfig& config);

// The build's bytes once their signature passed; a refused build is never handed out. Setting
// `abort` ends the download as a Network error.
DownloadResult download_blocking(const UpdaterConfig& config, const UpdateRecord& record,
                                 const ChunkHandler& on_chunk,
                                 std::shared_ptr<const std::atomic<bool>> abort);

namespace detail {
Task<CheckResult> check_for_update(Executor pool, std::shared_ptr<const UpdaterConfig> config);
Task<DownloadResult> download_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                     std::shared_ptr<const UpdateRecord> record,
                                     std::shared_ptr<const ChunkHandler> on_chunk,
                                     std::shared_ptr<const std::atomic<bool>> abort);
}  // namespace detail

inline Task<CheckResult> check_for_update(Executor pool, UpdaterConfig config) {
  return detail::check_for_update(std::move(pool),
                                  std::make_shared<const UpdaterConfig>(std::move(config)));
}

// A task dropped mid-way sets the abort flag, so the blocking transfer ends soon after.
inline Task<DownloadResult> download_update(Executor pool, UpdaterConfig config,
                                            UpdateRecord record, ChunkHandler on_chunk,
                                            std::shared_ptr<std::atomic<bool>> abort) {
  return detail::download_update(
      std::move(pool), std::make_shared<const UpdaterConfig>(std::move(config)),
      std::make_shared<const UpdateRecord>(std::move(record)),
      std::make_shared<const ChunkHandler>(std::move(on_chunk)), std::move(abort));
}

}  // namespace tessellon::updater

#include "app/leftover_downloads.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>
#include <time.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

// At most this many reasons in the log line of what stayed.
constexpr std::size_t kReasonsLogged = 3;

// Now, by the clock the file system stamps folders with: a folder this run makes after this is
// never stamped earlier.
std::chrono::system_clock::time_point coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

void sweep_parts(const std::filesystem::path& parts,
                 std::chrono::system_clock::time_point started) {
  const desktop::LeftoverSweep sweep = desktop::remove_leftover_part_folders(parts, started);
  if (!sweep.removed.empty()) {
    logs::platform_downloads()->info(
        "removed download folders a previous run left behind in {}: {}", parts.string(),
        fmt::join(sweep.removed, ", "));
  }
  if (sweep.errors.empty()) return;
  const std::size_t shown = std::min(sweep.errors.size(), kReasonsLogged);
  std::string reasons = fmt::format(
      "{}", fmt::join(sweep.errors.begin(), sweep.errors.begin() + static_cast<long>(shown), "; "));
  if (sweep.errors.size() > shown)
    reasons += fmt::format("; and {} more", sweep.errors.size() - shown);
  logs::platform_downloads()->error(
      "could not remove what previous runs' downloads left behind: {}", reasons);
}

}  // namespace

void remove_leftover_downloads(Runtime& runtime) {
  const auto started = coarse_now();
  std::filesystem::path parts = desktop::download_parts_folder(g_get_user_cache_dir());
  asio::post(runtime.blocking_executor(), [parts = std::move(parts), started] {
    try {
      sweep_parts(parts, started);
    } catch (const std::exception& e) {
      logs::platform_downloads()->error("could not remove leftover downloads: {}", e.what());
    }
  });
}

}  // namespace tessellon::app

/*
 * Sweeps up what earlier runs' downloads left on disk, on the app's download disk worker, and
 * reports the outcome. `remove_leftover_downloads` queues the sweep with a callback that passes
 * the result to `report_sweep`, which writes the log lines. Kept downloads the user has not heard
 * of take a longer path: their notice is posted to the main thread, and once it has been seen,
 * `record_told` is posted back to the worker. `app.download_disk` must exist before the call, and
 * `app` must outlive the posted work, which holds its address.
 */
#include "app/leftover_downloads.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/download_file.hpp"
#include "desktop/download_leftovers.hpp"
#include "platform/download_guard.hpp"
#include "runtime/main_thread.hpp"
#include "util/file_time.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::app {
namespace {

// At most this many files or reasons in one log line.
constexpr std::size_t kItemsLogged = 3;

// The first few of `items` for a log line, and how many more there are.
std::string first_few(const std::vector<std::string>& items) {
  // The smaller of the two sizes keeps the end iterator inside the vector. With five items, three
  // are joined and the text ends in "; and 2 more"; with two, both are joined and nothing is
  // added.
  const std::size_t shown = std::min(items.size(), kItemsLogged);
  std::string text = fmt::format(
      "{}", fmt::join(items.begin(), items.begin() + static_cast<long>(shown), "; "));
  if (items.size() > shown) text += fmt::format("; and {} more", items.size() - shown);
  return text;
}

// Records that the user has been told of the kept downloads `files`.
void record_told(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    // The record is addressed by the folder that holds the file, not by the file itself. A failure
    // is logged and the loop goes on, so one bad folder does not keep the others from being
    // recorded.
    if (auto told = desktop::record_told(file.parent_path()); !told) {
      logs::platform_downloads()->warn("{}", told.error());
    }
  }
}

// Logs what the sweep did, and hands `tell` the notice of the kept downloads not yet told of.
void report_sweep(const std::filesystem::path& parts, const desktop::LeftoverSweep& sweep,
                  App& app, const TellUntilSeen& tell) {
  if (!sweep.removed_copies.empty()) {
    std::vector<std::string> copies;
    for (const auto& copy : sweep.removed_copies) copies.push_back(copy.string());
    logs::platform_downloads()->info("removed copies the last run cut off: {}", first_few(copies));
  }
  if (!sweep.placed.empty()) {
    std::vector<std::string> files;
    for (const auto& file : sweep.placed) files.push_back(file.string());
    logs::platform_downloads()->info("downloads the last run saved as it ended are at {}",
                                     first_few(files));
  }
  if (!sweep.untold.empty()) {
    std::vector<std::string> files;
    for (const auto& file : sweep.untold) files.push_back(file.string());
    logs::platform_downloads()->info("downloads the last run finished as it quit are kept at {}",
                                     first_few(files));
    // The closure owns copies of the paths and the finished text, because `sweep` may be gone by
    // the time the main thread gets to it.
    post_to_main([tell, app = &app, untold = sweep.untold,
                  text = platform::downloads_kept_at_quit_text(sweep.untold)] {
      if (!tell) return;
      // The files are marked only from this callback. If the notice is never seen, or the worker
      // has already been let go at exit, nothing is recorded for them.
      tell(text, [app, untold] {
        // Main thread: the worker is there until the exit lets it go.
        if (app->download_disk) app->download_disk->post([untold](std::stop_token) {
          record_told(untold);
        });
      });
    });
  }
  if (!sweep.removed.empty()) {
    logs::platform_downloads()->info(
        "removed download folders a previous run left behind in {}: {}", parts.string(),
        fmt::join(sweep.removed, ", "));
  }
  // `kept` also holds the files just logged as untold, so these are filtered out here and no file
  // is logged under both headings.
  std::vector<std::string> told;
  for (const auto& file : sweep.kept) {
    if (std::ranges::find(sweep.untold, file) == sweep.untold.end()) told.push_back(file.string());
  }
  if (!told.empty()) {
    logs::platform_downloads()->info("downloads that previous runs could not save are kept at {}",
                                     first_few(told));
  }
  if (sweep.errors.empty()) return;
  logs::platform_downloads()->error(
      "could not remove what previous runs' downloads left behind: {}", first_few(sweep.errors));
}

}  // namespace

void remove_leftover_downloads(App& app, TellUntilSeen tell) {
  // Read before the sweep is queued, so the sweep gets the time of this call and not the time its
  // turn on the worker comes.
  const auto started = util::coarse_now();
  std::filesystem::path parts = desktop::download_parts_folder(g_get_user_cache_dir());
  desktop::sweep_leftovers_on(*app.download_disk, parts, started,
                              [parts, app = &app, tell = std::move(tell)](
                                  desktop::LeftoverSweep sweep) {
                                // An exception while reporting, from formatting a path for
                                // instance, ends here as a log line instead of leaving the
                                // callback.
                                try {
                                  report_sweep(parts, sweep, *app, tell);
                                } catch (const std::exception& e) {
                                  logs::platform_downloads()->error(
                                      "could not remove leftover downloads: {}", e.what());
                                }
                              });
}

}  // namespace tessellon::app

#pragma once
// The app update's status and the update records the shell keeps.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "updater/release_feed.hpp"
#include "updater/updater.hpp"

namespace tessellon::shell {

namespace update_status {
struct NotConfigured {
  friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
};
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
  std::string version;
  friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
  std::string version;
  std::uint8_t percent = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Ready {
  std::string version;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct DownloadFailed {
  std::string version;
  std::string message;
  friend bool operator==(const DownloadFailed&, const DownloadFailed&) = default;
};
}  // namespace update_status

using UpdateStatus =
    std::variant<update_status::NotConfigured, update_status::UpToDate, update_status::Available,
                 update_status::Downloading, update_status::Ready, update_status::Failed,
                 update_status::DownloadFailed>;

// The status's debug form, as log lines print it: `Available("1.3.0")`,
// `Downloading { version: "1.3.0", percent: 42 }`.
std::string update_status_text(const UpdateStatus& status);

// Found by the last check, not downloaded yet, with the channel it was found on.
struct AvailableUpdate {
  updater::UpdateRecord update;
  bool prerelease = false;
};

// Downloaded, its signature checked, and waiting to be installed, on quit or by a restart. The
// build waits in its temporary file beside the app's own; the last holder that drops it without
// installing it removes the file.
struct DownloadedUpdate {
  updater::UpdateRecord update;
  std::shared_ptr<updater::StagedBuild> build;
};

// The time limits of update checks and downloads; tests shorten them.
struct UpdateTiming {
  std::chrono::milliseconds check_limit = updater::kCheckLimit;          // the feed's answer
  std::chrono::milliseconds tool_check_limit = std::chrono::seconds(30);  // the tool's half
  std::chrono::milliseconds stall_limit = updater::kStallLimit;          // no data arriving
  std::chrono::milliseconds download_limit = updater::kDownloadLimit;     // a whole download
};

}  // namespace tessellon::shell

#pragma once
// The app update's status and the update records the shell keeps.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

// The status in a few words, for the log.
std::string update_status_text(const UpdateStatus& status);

// An app update as the updater describes it; `description` is what the updater installs from.
struct AppUpdate {
  std::string version;
  std::string description;
};

// Found by the last check, not downloaded yet.
struct AvailableUpdate {
  AppUpdate update;
  std::uint8_t companion = 0;
};

// Downloaded and waiting to be installed, on quit or by a restart.
struct DownloadedUpdate {
  AppUpdate update;
  std::vector<std::uint8_t> bytes;
};

}  // namespace tessellon::shell

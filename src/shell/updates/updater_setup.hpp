#pragma once
// What the updater needs for one check or download: the feed's base, the public key, the running
// version. A build without a usable key cannot update itself.

#include <expected>
#include <string>

#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "updater/updater.hpp"

namespace tessellon::shell {

struct UpdaterSetup {
  std::string feed_base;
  updater::PublicKey key;
  std::string running_version;
  updater::UpdaterConfig config(bool prerelease) const;
};

// NotConfigured without a key file (or an empty one, or a placeholder), Failed when the key
// cannot be read. Logs a refused TESSELLON_RELEASES_URL.
std::expected<UpdaterSetup, UpdateStatus> updater_setup(Shell& shell);

// The model's time limits for checks and downloads.
UpdateTiming update_timing(Shell& shell);

// A status's message (Failed, DownloadFailed), else its debug form.
std::string update_status_message(const UpdateStatus& status);

}  // namespace tessellon::shell

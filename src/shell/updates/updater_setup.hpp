#pragma once
// What the updater needs for one check or download: the feed's base, the public key, the running
// version. A build without a usable key cannot update itself.

#include <expected>
#include <optional>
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

// NotConfigured without a usable key: no key file, an empty one, a placeholder or one that cannot
// be read. Logs a refused TESSELLON_RELEASES_URL.
std::expected<UpdaterSetup, UpdateStatus> updater_setup(Shell& shell);

// The key in `updater.pub` of the app's resource folder, when it is usable.
std::optional<updater::PublicKey> configured_key();

// The status at start: UpToDate for a build that can update itself, else NotConfigured, so a
// build without an updater never claims to be up to date.
UpdateStatus start_update_status();

// The model's time limits for checks and downloads.
UpdateTiming update_timing(Shell& shell);

// A status's message (Failed, DownloadFailed), else its debug form.
std::string update_status_message(const UpdateStatus& status);

}  // namespace tessellon::shell

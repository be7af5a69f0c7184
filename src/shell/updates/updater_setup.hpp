#pragma once
// What the updater needs for one check or download: the feed's base, the public key, the running
// version. A build without a usable key cannot update itself.

#include <expected>
#include <filesystem>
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
  std::filesystem::path install_target;  // the app's own file, which a build replaces
  updater::UpdaterConfig config(bool prerelease) const;
};

// NotConfigured for a build that cannot update itself: without a usable key (no key file, an
// empty one, a placeholder or one that cannot be read), or without a file of its own to replace
// ($APPIMAGE), so nothing is asked or downloaded that could never be installed, and libcurl is
// not loaded. Then logs a refused TESSELLON_RELEASES_URL.
std::expected<UpdaterSetup, UpdateStatus> updater_setup(Shell& shell);

// The key in `updater.pub` of the app's resource folder, when it is usable.
std::optional<updater::PublicKey> configured_key();

// The status at start: UpToDate for a build that can update itself, else NotConfigured, so a
// build without an updater never claims to be up to date.
UpdateStatus start_update_status();

// Removes, on `blocking`, the temporary build files a download or an install left beside the
// app's own file when the app was killed; each is logged. Called once at start: files made since
// then (this run's own download) stay.
void remove_leftover_update_files(Executor blocking);

// The model's time limits for checks and downloads.
UpdateTiming update_timing(Shell& shell);

// A status's message (Failed, DownloadFailed), else its debug form.
std::string update_status_message(const UpdateStatus& status);

}  // namespace tessellon::shell

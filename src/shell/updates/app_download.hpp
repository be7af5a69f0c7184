#pragma once
// Downloading an app build inside the check that found it (installing it: updates_peer.hpp).

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "updater/release_feed.hpp"

namespace tessellon::shell {

namespace detail {
Task<UpdateStatus> download_app_update(ShellRef shell, updater::UpdateRecord record,
                                       bool prerelease);
}  // namespace detail

// Ready or DownloadFailed. Runs only inside the check that holds the gate.
inline Task<UpdateStatus> download_app_update(ShellRef shell, updater::UpdateRecord record,
                                              bool prerelease) {
  return detail::download_app_update(std::move(shell), std::move(record), prerelease);
}

}  // namespace tessellon::shell

#pragma once
// The two halves of an update check: the app's (the release feed through the updater) and the
// channel the tool's answer selects.

#include "runtime/task.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/update_types.hpp"
#include "shell/navigation/updates_peer.hpp"

namespace tessellon::shell {

namespace detail {
Task<UpdateStatus> check_app_update(ShellRef shell, UpdateCheckMode mode);
}
// The app half of a check: asks the feed (or downloads the build found before, for a Download
// request on the same channel) and decides; returns the status it set.
inline Task<UpdateStatus> check_app_update(ShellRef shell, UpdateCheckMode mode) {
  return detail::check_app_update(std::move(shell), mode);
}

// The tool's release channel is "beta" or "canary": the app asks the canary feed.
bool update_channel_is_prerelease(Shell& shell);

}  // namespace tessellon::shell

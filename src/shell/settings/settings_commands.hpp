#pragma once
// The settings page's commands: usage data on or off through the tool, the settings patch and
// the two fixed pages of the maker's site.

#include <expected>
#include <string>
#include <string_view>

#include "runtime/task.hpp"
#include "shell/core/settings.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

// Switches the tool's usage data; the tracking mode and the settings page follow the tool's
// answer. Fails with the tool's failure text (or the tool-not-ready text) and changes nothing.
Task<std::expected<void, std::string>> set_telemetry(ShellRef shell, bool enabled);

// Applies the patch, saves (a failure is only logged), republishes the settings page, hands a
// `uiOpen` preference to the tool and downloads an available update when automatic downloads
// were turned on.
void update_settings(const ShellRef& shell, const SettingsPatch& patch);

// An update check on demand; its outcome shows on the pages.
Task<void> check_for_updates(ShellRef shell);
// An update check that goes on to download the app update it finds.
Task<void> download_update(ShellRef shell);

// "telemetry" or "download": records the link and opens the page in the browser. Any other text
// fails with "unknown link {}".
std::expected<void, std::string> open_link(Shell& shell, std::string_view link);

}  // namespace tessellon::shell

#pragma once
// Saving settings.json away from the caller's thread, and what happens when it could not be
// written: the log says why, and so does a notice, since the change then lasts only until the
// app quits.

#include <expected>
#include <string_view>
#include <system_error>

#include <spdlog/common.h>

#include "shell/core/shell.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kSettingsNotSavedTitle = "Couldn\u2019t save your settings";

// Does nothing when the save went through.
void report_settings_save(Shell& shell, const std::expected<void, std::error_code>& saved,
                          spdlog::level::level_enum level = spdlog::level::err);

// Hands the save of `snapshot` to the blocking pool, so that the caller (the main thread above
// all) never waits on the disk; a failed save is reported from there. Saves never overlap and an
// older copy never replaces a newer one (settings_file.hpp); what is still unsaved at quit is
// written by the exit work.
void save_settings_in_background(const ShellRef& shell, SettingsSnapshot snapshot,
                                 spdlog::level::level_enum level = spdlog::level::err);

// Changes the live settings under "settings", then saves them in the background.
template <class F>
void change_settings_in_background(const ShellRef& shell, F&& change,
                                   spdlog::level::level_enum level = spdlog::level::err) {
  SettingsSnapshot snapshot = [&] {
    auto live = shell->settings.lock();
    change(*live);
    return shell->settings_file->snapshot(*live);
  }();
  save_settings_in_background(shell, std::move(snapshot), level);
}

}  // namespace tessellon::shell

#pragma once
// What happens when settings.json could not be written: the log says why, and so does a notice,
// since the change then lasts only until the app quits.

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

}  // namespace tessellon::shell

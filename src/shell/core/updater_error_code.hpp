#pragma once
// The usage-event category of a failure of the app updater (download, restart into the update,
// install on quit).

#include "cli/cli_error.hpp"
#include "updater/updater_error.hpp"

namespace tessellon::shell {

cli::ErrorCode updater_error_code(const updater::UpdaterError& failure);

}  // namespace tessellon::shell

#pragma once
// Restarting into an installed build: the program is replaced in place (exec) by the new file,
// with the arguments the app was started with. Whoever calls it releases the single-instance
// name first, or the new start would hand itself over to the process it replaces.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tessellon::updater {

// The arguments the process was started with, after the program name (from /proc/self/cmdline).
std::vector<std::string> start_arguments();

// Runs `program` with `arguments` (after the program name) in place of this process. Returns
// only when that failed.
std::error_code exec_program(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments);

}  // namespace tessellon::updater

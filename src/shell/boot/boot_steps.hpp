#pragma once
// The parts of a boot attempt that its files share (boot.cpp runs the sequence; tool_install.cpp,
// tool_update.cpp and service_start.cpp hold its steps). Only the boot room includes this.

#include <expected>
#include <optional>
#include <string>

#include "cli/hello_reply.hpp"
#include "cli/tool.hpp"
#include "runtime/task.hpp"
#include "shell/boot/boot.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/view.hpp"

namespace tessellon::shell {

// The tool with the login shell's PATH, once it is known.
cli::CliTool with_login_path(Shell& shell, cli::CliTool tool);
Task<std::expected<cli::DesktopHello, cli::CliError>> ask_hello(const cli::CliTool& tool);

// tool_install.cpp
void show_repair_page(const ShellRef& shell, std::optional<std::string> error);
void show_repair(const ShellRef& shell, view::Repair::Reason reason, bool can_reinstall,
                 std::string error);
void record_install_skipped_once(Shell& shell, bool first_run);
Task<std::expected<void, cli::CliError>> install_seed_tool(ShellRef shell, SeedManifest seed);
std::optional<SeedManifest> find_seed();

// tool_update.cpp: the tool is older than the app: stream its own update and check the new
// hello. Gives the hello that passed, or shows the failure on the update-required page and gives
// none.
Task<std::optional<cli::DesktopHello>> update_tool(ShellRef shell, cli::CliTool tool,
                                                   bool first_run, MonoTime hello_started);

// service_start.cpp: adopts the tool that answered and starts the local service.
Task<BootOutcome> adopt_and_start(ShellRef shell, BootSteps& steps, cli::CliTool tool,
                                  cli::DesktopHello hello, bool first_run);

}  // namespace tessellon::shell

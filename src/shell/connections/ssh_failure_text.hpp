#pragma once
// The short texts that tell the user why the ssh side of a connection failed, each with the step
// it failed at: an ended forward, ssh's own complaint, and a tool run over ssh that failed.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/cli_error.hpp"
#include "shell/core/connection_types.hpp"

namespace tessellon::shell {

// Which verb of the two-verb run over ssh failed.
enum class RemotePhase : std::uint8_t { Hello = 1, Start = 2 };

// A forward that ended, from what it wrote to its standard error; always at step Tunnel.
ConnectFailure describe_tunnel_exit(std::string_view stderr_text, std::string_view label,
                                    std::string_view target);

// ssh's own failure, from its standard error.
std::string describe_ssh_failure(std::string_view stderr_text, std::string_view target);

// A failed run of the tool over ssh.
ConnectFailure describe_remote_failure(const cli::CliError& error, std::string_view label,
                                       std::string_view target, RemotePhase phase);

}  // namespace tessellon::shell

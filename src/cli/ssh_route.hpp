#pragma once
// How the tool bridge reaches another machine: the ssh program and the SSH target, and the words
// that name that target on an ssh command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tool.hpp"

namespace tessellon::cli {

struct SshRoute {
  std::string program;               // the ssh program
  std::vector<std::string> options;  // extra ssh options, put before the bridge's own
  std::optional<std::string> path;   // PATH for the ssh child; none: it inherits the app's
  std::string target;                // an SSH target that passed the target rule
  friend bool operator==(const SshRoute&, const SshRoute&) = default;
};

// A route with no extra options and no PATH.
SshRoute ssh_route(std::string program, std::string target);

// The tool on the route's machine, for the bridge's runs.
CliTool remote_tool(const SshRoute& route);

// The last words of an ssh command line: "--" and the target. ssh takes no bracketed address in
// an "ssh://" target, so "ssh://user@[addr]:port" goes as "-p", the port, "--", "user@addr".
std::vector<std::string> ssh_destination_args(std::string_view target);

}  // namespace tessellon::cli

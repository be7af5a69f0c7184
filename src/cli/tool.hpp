#pragma once
// What a run of the command-line tool needs and gives back.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/child_process.hpp"

namespace tessellon::cli {

// How to invoke the tool. With `ssh_target` set, `program` is the SSH program and every verb runs
// on that machine through the remote user's login shell; `args` and the working folder are then
// not used (cli/ssh_route.hpp makes such a tool from a route).
struct CliTool {
  std::string program;
  std::vector<std::string> args;    // put before every verb of a local run
  std::optional<std::string> path;  // PATH for the child; none: it inherits the app's
  std::optional<std::string> ssh_target;
  std::vector<std::string> ssh_options;  // put before the bridge's own ssh options

  friend bool operator==(const CliTool&, const CliTool&) = default;
};

// One request for a single-answer run.
struct ToolRun {
  std::chrono::milliseconds timeout;
  CliTool tool;
  std::vector<std::string> args;
  std::optional<std::string> cwd;    // local runs only
  std::optional<std::string> stdin;  // bytes for standard input; none: the null device
};

using process::ExitStatus;

// What a run that ended by itself printed, decoded as UTF-8 (invalid bytes replaced).
struct CliOutput {
  std::string stdout;
  std::string stderr;  // at most its last 8192 bytes
  ExitStatus status;
};

}  // namespace tessellon::cli

#pragma once
// The tool that usage events are handed to: the `desktop track` verb, and the tool of its own
// that the quit flush finds while the tool has not yet said whether it takes usage data.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli_error.hpp"
#include "cli/service_replies.hpp"
#include "cli/tool.hpp"
#include "runtime/task.hpp"

namespace tessellon::telemetry {

// Runs `desktop track --json` with the events on standard input and reads its answer.
Task<std::expected<cli::TrackResult, cli::CliError>> send_with_desktop_track(cli::CliTool tool,
                                                                             std::string events);

// The places a tool may be found before boot has located one, first match wins.
struct FallbackCandidates {
  std::optional<cli::CliTool> env_override;              // TESSELLON_DESKTOP_CLI
  std::optional<std::filesystem::path> seed_program;     // present when the seed manifest reads
  std::optional<std::filesystem::path> managed_program;  // taken only when something is there
  std::optional<std::string> login_path;                 // the captured login-shell PATH
};

// The first candidate, run with the login-shell PATH; none when no candidate is there.
std::optional<cli::CliTool> pick_fallback_tool(const FallbackCandidates& candidates);

}  // namespace tessellon::telemetry

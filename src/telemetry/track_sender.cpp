/*
 * Hands usage events to the command-line tool and picks one from a list of candidates when it has
 * to be found.
 */
#include "telemetry/track_sender.hpp"

#include <system_error>
#include <utility>

#include "cli/verbs.hpp"

namespace tessellon::telemetry {

Task<std::expected<cli::TrackResult, cli::CliError>> send_with_desktop_track(cli::CliTool tool,
                                                                             std::string events) {
  return cli::desktop_track(std::move(tool), std::move(events));
}

std::optional<cli::CliTool> pick_fallback_tool(const FallbackCandidates& candidates) {
  std::optional<cli::CliTool> tool;
  // The first candidate present decides: an override or a seed program is taken without a look at
  // the disk, and a managed program that is gone leaves no tool.
  if (candidates.env_override) {
    tool = candidates.env_override;
  } else if (candidates.seed_program) {
    tool = cli::CliTool{candidates.seed_program->string(), {}, {}, {}};
  } else if (candidates.managed_program) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as there.
    const auto status = std::filesystem::symlink_status(*candidates.managed_program, ec);
    if (!ec && std::filesystem::exists(status)) {
      tool = cli::CliTool{candidates.managed_program->string(), {}, {}, {}};
    }
  }
  if (tool) tool->path = candidates.login_path;
  return tool;
}

}  // namespace tessellon::telemetry

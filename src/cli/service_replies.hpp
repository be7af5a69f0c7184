#pragma once
// What starting the local service did (`daemon start --json`) and how many usage events the tool
// took (`desktop track --json`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

enum class DaemonStartOutcome { Started, Attached, Restarted, Unknown };
// "Started", "Attached", ... as log lines write it.
std::string_view outcome_name(DaemonStartOutcome outcome);

// A project named in the answer.
struct ProjectRef {
  std::string id;
  std::string name;
  friend bool operator==(const ProjectRef&, const ProjectRef&) = default;
};

struct DaemonStartResult {
  std::string url;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string version;
  // The outcome with the text it was read from: an outcome this app does not know is kept.
  util::OpenText<DaemonStartOutcome> outcome{DaemonStartOutcome::Unknown, {}};
  std::optional<ProjectRef> project;
  friend bool operator==(const DaemonStartResult&, const DaemonStartResult&) = default;
};

struct TrackResult {
  std::uint32_t accepted = 0;
  std::uint32_t rejected = 0;
  bool disabled = false;  // usage data is switched off on this machine
  friend bool operator==(const TrackResult&, const TrackResult&) = default;
};

util::JsonResult<ProjectRef> read_json(const util::Json& j, util::JsonTag<ProjectRef>);
util::JsonResult<DaemonStartResult> read_json(const util::Json& j,
                                              util::JsonTag<DaemonStartResult>);
util::JsonResult<TrackResult> read_json(const util::Json& j, util::JsonTag<TrackResult>);

// A finished `daemon start` run as its answer: the tool's failure when the run did not succeed,
// else the answer read from standard output (whole text, else its last non-empty line).
std::expected<DaemonStartResult, CliError> read_daemon_start_result(
    const std::vector<std::string>& args, const CliOutput& output);

// One JSON value as a TrackResult.
util::JsonResult<TrackResult> read_track_result(std::string_view text);

}  // namespace tessellon::cli

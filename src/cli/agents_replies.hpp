#pragma once
// The agents running in the local service (`desktop agents --json`) and what a stop did
// (`desktop agents stop --json`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.hpp"

namespace tessellon::cli {

struct RunningAgent {
  std::string id;
  std::string label;
  std::string started_at;
  std::optional<std::string> space;
  std::optional<std::string> project;
  std::optional<std::string> ref;
  std::optional<std::string> context;
  friend bool operator==(const RunningAgent&, const RunningAgent&) = default;
};

struct DesktopAgents {
  std::optional<std::string> daemon_version;
  std::vector<RunningAgent> running;  // absent: empty
  std::uint32_t terminals = 0;        // absent: 0
  friend bool operator==(const DesktopAgents&, const DesktopAgents&) = default;
};

struct DesktopAgentsStop {
  std::vector<std::string> stopped;  // absent: empty
  std::vector<std::string> failed;   // absent: empty
  friend bool operator==(const DesktopAgentsStop&, const DesktopAgentsStop&) = default;
};

util::JsonResult<RunningAgent> read_json(const util::Json& j, util::JsonTag<RunningAgent>);
util::JsonResult<DesktopAgents> read_json(const util::Json& j, util::JsonTag<DesktopAgents>);
util::JsonResult<DesktopAgentsStop> read_json(const util::Json& j,
                                              util::JsonTag<DesktopAgentsStop>);

}  // namespace tessellon::cli

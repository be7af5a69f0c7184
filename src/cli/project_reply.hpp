#pragma once
// A folder registered as a project (`projects add PATH --json`).

#include <string>

#include "util/json_reader.hpp"

namespace tessellon::cli {

struct ProjectAdded {
  std::string id;
  std::string name;
  std::string directory;
  friend bool operator==(const ProjectAdded&, const ProjectAdded&) = default;
};

util::JsonResult<ProjectAdded> read_json(const util::Json& j, util::JsonTag<ProjectAdded>);

}  // namespace tessellon::cli

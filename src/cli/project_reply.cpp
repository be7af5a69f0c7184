/*
 * Reads the reply to adding a project from a JSON object; all three of its fields are required.
 */
#include "cli/project_reply.hpp"

namespace tessellon::cli {

util::JsonResult<ProjectAdded> read_json(const util::Json& j, util::JsonTag<ProjectAdded>) {
  util::ObjectReader r(j, "ProjectAdded");
  ProjectAdded p;
  r.required("id", p.id);
  r.required("name", p.name);
  r.required("directory", p.directory);
  return r.finish(std::move(p));
}

}  // namespace tessellon::cli

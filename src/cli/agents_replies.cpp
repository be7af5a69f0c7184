/*
 * Reads the JSON about running agents and about stopping them into records, with one `read_json`
 * overload for each record. `DesktopAgents` holds a list of `RunningAgent`, whose own overload
 * reads the elements.
 */
#include "cli/agents_replies.hpp"

#include "cli/reply_fields.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

JsonResult<RunningAgent> read_json(const Json& j, JsonTag<RunningAgent>) {
  ObjectReader r(j, "RunningAgent");
  RunningAgent a;
  r.required("id", a.id);
  r.required("label", a.label);
  r.required("startedAt", a.started_at);
  r.optional("space", a.space);
  r.optional("project", a.project);
  r.optional("ref", a.ref);
  r.optional("context", a.context);
  return r.finish(std::move(a));
}

// No key is required: {} reads as no version, no agents and 0 terminals.
JsonResult<DesktopAgents> read_json(const Json& j, JsonTag<DesktopAgents>) {
  ObjectReader r(j, "DesktopAgents");
  DesktopAgents a;
  r.optional("daemonVersion", a.daemon_version);
  read_defaulted(r, j, "running", a.running);
  read_defaulted(r, j, "terminals", a.terminals);
  return r.finish(std::move(a));
}

// An absent list reads as an empty one, so the record cannot tell the two apart.
JsonResult<DesktopAgentsStop> read_json(const Json& j, JsonTag<DesktopAgentsStop>) {
  ObjectReader r(j, "DesktopAgentsStop");
  DesktopAgentsStop s;
  read_defaulted(r, j, "stopped", s.stopped);
  read_defaulted(r, j, "failed", s.failed);
  return r.finish(std::move(s));
}

}  // namespace tessellon::cli

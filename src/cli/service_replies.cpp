/*
 * Reads the answers of the service start and of usage tracking into records. The start's answer
 * goes through read_tool_reply, which checks the exit status first and tolerates lines before the
 * JSON; the tracking answer is parsed directly from its text.
 */
#include "cli/service_replies.hpp"

#include "cli/reply_fields.hpp"
#include "cli/reply_reader.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

namespace {

// A text outside these three reads as the last argument, Unknown.
constexpr auto kOutcomes =
    util::text_set<DaemonStartOutcome>({{"started", DaemonStartOutcome::Started},
                                        {"attached", DaemonStartOutcome::Attached},
                                        {"restarted", DaemonStartOutcome::Restarted}},
                                       DaemonStartOutcome::Unknown);

}  // namespace

std::string_view outcome_name(DaemonStartOutcome outcome) {
  // There is no default label, so compilers can warn when a new enumerator has no name here;
  // Unknown leaves the switch for the shared return.
  switch (outcome) {
    case DaemonStartOutcome::Started:
      return "Started";
    case DaemonStartOutcome::Attached:
      return "Attached";
    case DaemonStartOutcome::Restarted:
      return "Restarted";
    case DaemonStartOutcome::Unknown:
      break;
  }
  return "Unknown";
}

JsonResult<ProjectRef> read_json(const Json& j, JsonTag<ProjectRef>) {
  ObjectReader r(j, "ProjectRef");
  ProjectRef p;
  r.required("id", p.id);
  r.required("name", p.name);
  return r.finish(std::move(p));
}

JsonResult<DaemonStartResult> read_json(const Json& j, JsonTag<DaemonStartResult>) {
  ObjectReader r(j, "DaemonStartResult");
  DaemonStartResult d;
  r.required("url", d.url);
  r.required("port", d.port);
  r.required("pid", d.pid);
  r.required("version", d.version);
  // An unlisted outcome does not fail the record: "resumed" would give Unknown with the text
  // "resumed" beside it.
  r.required("outcome", d.outcome, [](const Json& v) { return kOutcomes.read_open(v); });
  r.optional("project", d.project);
  return r.finish(std::move(d));
}

JsonResult<TrackResult> read_json(const Json& j, JsonTag<TrackResult>) {
  ObjectReader r(j, "TrackResult");
  TrackResult t;
  r.required("accepted", t.accepted);
  r.required("rejected", t.rejected);
  // Without the key the field keeps its initial false, while a null there fails the whole record.
  read_defaulted(r, j, "disabled", t.disabled);
  return r.finish(std::move(t));
}

std::expected<DaemonStartResult, CliError> read_daemon_start_result(
    const std::vector<std::string>& args, const CliOutput& output) {
  return read_tool_reply(args, output, util::read<DaemonStartResult>);
}

JsonResult<TrackResult> read_track_result(std::string_view text) {
  // Takes no exit status and does not fall back to the last line, so the caller must pass the bare
  // JSON.
  return util::read_json_text<TrackResult>(text);
}

}  // namespace tessellon::cli

/*
 * Turns the JSON of the tool's update commands into typed records: one answer for a check, one
 * event for each line of a running update. Each reader opens an ObjectReader on the value, fills a
 * local record field by field and lets `finish` give the record or the error. For events the type
 * tag is read first and picks the record. The text entry points only parse, then go through the
 * same readers as a value that is already parsed.
 */
#include "cli/update_events.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

namespace {

// The events that carry one `version`.
template <class Event>
JsonResult<UpdateEvent> read_versioned(const Json& j, std::string_view record) {
  ObjectReader r(j, record);
  Event e;
  r.required("version", e.version);
  // Naming UpdateEvent makes the result the variant instead of the single record, so that every
  // branch of the caller returns one type.
  return r.finish<UpdateEvent>(std::move(e));
}

// The events that carry `from` and `to`.
template <class Event>
JsonResult<UpdateEvent> read_from_to(const Json& j, std::string_view record) {
  ObjectReader r(j, record);
  Event e;
  r.required("from", e.from);
  r.required("to", e.to);
  return r.finish<UpdateEvent>(std::move(e));
}

}  // namespace

JsonResult<UpdateCheck> read_json(const Json& j, JsonTag<UpdateCheck>) {
  ObjectReader r(j, "UpdateCheck");
  UpdateCheck u;
  r.required("current", u.current);
  r.optional("latest", u.latest);
  r.required("available", u.available);
  r.required("installMethod", u.install_method);
  r.required("releaseChannel", u.release_channel);
  r.optional("minSupported", u.min_supported);
  r.required("belowMinSupported", u.below_min_supported);
  r.optional("notesUrl", u.notes_url);
  return r.finish(std::move(u));
}

JsonResult<UpdateCheck> read_update_check(std::string_view text) {
  return util::read_json_text<UpdateCheck>(text);
}

// A missing or unreadable tag returns its error before any record is built.
JsonResult<UpdateEvent> read_update_event_json(const Json& j) {
  auto tag = util::type_tag(j);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Refers into `tag`, which lives to the end of the function. The comparisons are exact:
  // "Updated" would not match "updated".
  const std::string& t = *tag;
  if (t == "checking") {
    ObjectReader r(j, "Checking");
    update_event::Checking e;
    r.required("channel", e.channel);
    return r.finish<UpdateEvent>(std::move(e));
  }
  if (t == "up-to-date") return read_versioned<update_event::UpToDate>(j, "UpToDate");
  if (t == "downloading") {
    ObjectReader r(j, "Downloading");
    update_event::Downloading e;
    r.required("version", e.version);
    r.required("received", e.received);
    r.required("total", e.total);
    return r.finish<UpdateEvent>(std::move(e));
  }
  if (t == "verifying") return read_versioned<update_event::Verifying>(j, "Verifying");
  if (t == "installing") return read_versioned<update_event::Installing>(j, "Installing");
  // This event has no fields, so nothing but the tag is looked at.
  if (t == "restarting-daemon") return update_event::RestartingDaemon{};
  if (t == "updated") return read_from_to<update_event::Updated>(j, "Updated");
  if (t == "rolled-back") return read_from_to<update_event::RolledBack>(j, "RolledBack");
  if (t == "error") {
    ObjectReader r(j, "Error");
    update_event::Error e;
    r.required("code", e.code);
    r.required("message", e.message);
    return r.finish<UpdateEvent>(std::move(e));
  }
  // A tag that no branch knows is a value and not an error, so an event this code has no record
  // for does not fail the reading.
  return update_event::Unknown{};
}

JsonResult<UpdateEvent> read_update_event(std::string_view line) {
  return util::read_json_text(line, read_update_event_json);
}

}  // namespace tessellon::cli

/*
 * Turns one line of the inbox stream into a typed event. The tag is looked at first, and only a
 * created notification has its fields read, the row and its nested label and actor each through
 * their own reader. Other tags give a valid unknown event.
 */
#include "cli/notification_events.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

namespace {

// Checks only that the value is an object and keeps it as raw JSON. An array or a string fails,
// but a member of an unexpected type inside the object does not.
JsonResult<Json> read_detail(const Json& value) {
  if (!value.is_object()) return std::unexpected(util::json_detail::type_error("an object", value));
  return value;
}

}  // namespace

JsonResult<InboxLabel> read_json(const Json& j, JsonTag<InboxLabel>) {
  ObjectReader r(j, "InboxLabel");
  InboxLabel l;
  r.optional("ref", l.ref);
  r.required("title", l.title);
  return r.finish(std::move(l));
}

JsonResult<InboxActor> read_json(const Json& j, JsonTag<InboxActor>) {
  ObjectReader r(j, "InboxActor");
  InboxActor a;
  r.optional("harness", a.harness);
  r.optional("name", a.name);
  return r.finish(std::move(a));
}

JsonResult<InboxRow> read_json(const Json& j, JsonTag<InboxRow>) {
  ObjectReader r(j, "InboxRow");
  InboxRow row;
  r.required("id", row.id);
  r.required("kind", row.kind);
  r.required("label", row.label);
  r.required("actor", row.actor);
  r.optional("detail", row.detail, read_detail);
  return r.finish(std::move(row));
}

JsonResult<NotificationEvent> read_notification_event_json(const Json& j) {
  auto tag = util::type_tag(j);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Decided before any other field is read, so an unfamiliar event cannot fail for its contents.
  if (*tag != "notification.created") return notification_event::Unknown{};
  ObjectReader r(j, "Created");
  notification_event::Created e;
  r.required("projectId", e.project_id);
  r.required("notification", e.notification);
  r.required("unread", e.unread);
  return r.finish<NotificationEvent>(std::move(e));
}

JsonResult<NotificationEvent> read_notification_event(std::string_view line) {
  return util::read_json_text(line, read_notification_event_json);
}

}  // namespace tessellon::cli

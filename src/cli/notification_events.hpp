#pragma once
// The inbox events the tool streams (`desktop notifications --json`), one JSON object per line,
// tagged by `type`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json_reader.hpp"

namespace tessellon::cli {

struct InboxLabel {
  std::optional<std::string> ref;  // a short reference of the item
  std::string title;
  friend bool operator==(const InboxLabel&, const InboxLabel&) = default;
};

struct InboxActor {
  std::optional<std::string> harness;  // the agent tool that produced the entry
  std::optional<std::string> name;     // the person who produced it
  friend bool operator==(const InboxActor&, const InboxActor&) = default;
};

struct InboxRow {
  std::string id;
  std::string kind;
  InboxLabel label;
  InboxActor actor;
  // Free-form members (`questions`, `checkInKind`, `handedOff`, `by`), each of any type or
  // missing: the titles look at them one by one.
  std::optional<util::Json> detail;
  friend bool operator==(const InboxRow&, const InboxRow&) = default;
};

namespace notification_event {
struct Created {  // "notification.created"
  std::string project_id;
  InboxRow notification;
  std::uint64_t unread = 0;
  friend bool operator==(const Created&, const Created&) = default;
};
struct Unknown {  // any other tag
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace notification_event

using NotificationEvent = std::variant<notification_event::Created, notification_event::Unknown>;

util::JsonResult<InboxLabel> read_json(const util::Json& j, util::JsonTag<InboxLabel>);
util::JsonResult<InboxActor> read_json(const util::Json& j, util::JsonTag<InboxActor>);
util::JsonResult<InboxRow> read_json(const util::Json& j, util::JsonTag<InboxRow>);

util::JsonResult<NotificationEvent> read_notification_event_json(const util::Json& j);
util::JsonResult<NotificationEvent> read_notification_event(std::string_view line);

}  // namespace tessellon::cli

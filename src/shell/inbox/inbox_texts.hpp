#pragma once
// The words of an inbox alert: who did it, what the title says and what the body shows.

#include <optional>
#include <string>

#include "cli/notification_events.hpp"
#include "util/json_reader.hpp"

namespace tessellon::shell {

// The six inbox kinds that raise an alert (compared exactly, case included).
bool is_alert_kind(std::string_view kind);

// The agent tool's display name ("The agent" when the entry names none).
std::string inbox_agent_name(const cli::InboxActor& actor);
// The teammate behind an entry ("A teammate" when nobody is named).
std::string inbox_person_name(const cli::InboxActor& actor,
                              const std::optional<util::Json>& detail);
// The alert's title for a row of one of the six kinds; none for any other kind.
std::optional<std::string> inbox_title(const cli::InboxRow& row);
// The item's reference and title, or its title alone.
std::string inbox_body(const cli::InboxLabel& label);

}  // namespace tessellon::shell

#pragma once
// The saved connections: the rules for adding one (label, target, how many) and the id made
// from its label, and the rows that the menu and the page list show.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/connections/page_events.hpp"
#include "shell/core/settings.hpp"

namespace tessellon::shell {

inline constexpr std::size_t kMaxConnections = 32;
inline constexpr std::size_t kMaxLabelChars = 60;
inline constexpr std::string_view kThisMachineId = "local";
inline constexpr std::string_view kThisMachineLabel = "This machine";

// The connection a valid add request makes (without its id yet), or the refusal text.
struct NewConnection {
  std::string label;   // trimmed
  std::string target;  // as the target rule gives it
};
std::expected<NewConnection, std::string> validate_new_connection(
    std::string_view label, std::string_view target, std::size_t saved_count);

// The id made from a trimmed label: a lower-case slug of at most 28 characters, "server" when
// nothing is left, numbered from 2 on when "local" or taken.
std::string connection_id_for(std::string_view label, const std::vector<Connection>& saved);

// This machine, then each saved connection with its status (idle when it has none).
std::vector<ConnectionEntry> connection_entries(
    const std::vector<Connection>& saved,
    const std::map<std::string, ConnectionStatus>& statuses);

// The id of the active row: the active connection when it is saved, else This machine.
std::string active_entry_id(const std::vector<Connection>& saved,
                            const std::optional<std::string>& active_id);

}  // namespace tessellon::shell

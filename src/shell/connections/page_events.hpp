#pragma once
// The DOM events the app dispatches into the workbench page in `main`: the connection list and
// the answer to an added connection. Their details are JSON written by the JSON writer, never
// pieced together from outside text, and made safe to sit inside a script.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/connection_types.hpp"

namespace tessellon::shell {

inline constexpr std::string_view kConnectionsEvent = "tessellon:connections";
inline constexpr std::string_view kConnectionAddedEvent = "tessellon:connection-added";

// One row of the list told to the page: This machine first, then the saved connections.
struct ConnectionEntry {
  std::string id;
  std::string label;
  std::optional<std::string> target;  // none for This machine
  ConnectionStatus status;
  friend bool operator==(const ConnectionEntry&, const ConnectionEntry&) = default;
};

// The page's names of a step: "ssh", "cli", "daemon", "tunnel".
std::string step_page_name(ConnectionStep step);

// The detail of "tessellon:connections". With the page key, the rows carry their targets (when
// short plain text) and their check states, and the list is editable.
nlohmann::json connections_detail(const std::vector<ConnectionEntry>& entries,
                                  std::string_view active_id,
                                  const std::optional<std::string>& page_key);

// The detail of "tessellon:connection-added": the request with the new id or the refusal.
nlohmann::json connection_added_detail(std::string_view request, std::string_view id_or_error,
                                       bool added);

// window.dispatchEvent of a CustomEvent with `detail`; "<", U+2028 and U+2029 escaped.
std::string dom_event_script(std::string_view event, const nlohmann::json& detail);

// The same script, run only while the page's origin is `origin`; none when `origin` is no URL
// with a host.
std::optional<std::string> origin_guarded_event_script(std::string_view event,
                                                       const nlohmann::json& detail,
                                                       std::string_view origin);

// An origin as `window.location.origin` writes it: scheme://host, with the port unless it is the
// scheme's own. None for an address without a host.
std::optional<std::string> serialise_origin(std::string_view url);

}  // namespace tessellon::shell

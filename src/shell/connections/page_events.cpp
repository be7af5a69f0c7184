/*
 * Turns connection state into JSON details and wraps them in scripts that raise DOM events in the
 * page. The detail functions decide what a page may see; dom_event_script then serialises the
 * detail so that it can stand inside script text. The guarded form puts that same script behind a
 * comparison with window.location.origin, using an origin first brought into the form the browser
 * reports. None of these functions keeps state, so they can be called in any order.
 */
#include "shell/connections/page_events.hpp"

#include <fmt/format.h>

#include <cctype>

#include "shell/navigation/navigation_url.hpp"
#include "util/plain_text.hpp"

namespace tessellon::shell {
namespace {

using nlohmann::json;

// Idle leaves the switch and shares the final return, so a value outside the enum also reads as
// "idle".
std::string_view state_page_name(ConnectionStatus::State state) {
  switch (state) {
    case ConnectionStatus::State::Checking:
      return "checking";
    case ConnectionStatus::State::Ok:
      return "ok";
    case ConnectionStatus::State::Failed:
      return "failed";
    case ConnectionStatus::State::Idle:
      break;
  }
  return "idle";
}

// Absent optional values leave their member out instead of writing null, so the page has to test
// for presence.
json check_object(const ConnectionStatus& status) {
  json check = json::object();
  check["state"] = std::string(state_page_name(status.state));
  if (status.failed_step) check["step"] = step_page_name(*status.failed_step);
  if (status.message) check["message"] = *status.message;
  if (status.remote_version) check["version"] = *status.remote_version;
  return check;
}

// Compact JSON that cannot end a script element or a line of script.
std::string script_safe_json(const json& value) {
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
  // throw. Non-ASCII text stays unescaped in this dump, which is why the line separators are
  // handled below.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In JSON a "<" can occur only inside a string, so the escape is valid there and parses back
    // to the same character.
    if (text[i] == '<') {
      out += "\\u003c";
    } else if (text.compare(i, 3, "\u2028") == 0) {
      out += "\\u2028";
      // The separator is three bytes in UTF-8: two are skipped here and the third by the loop's
      // own step.
      i += 2;
    } else if (text.compare(i, 3, "\u2029") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string step_page_name(ConnectionStep step) {
  std::string name(step_log_name(step));
  // Lowers only the first character, and needs a name that isn't empty.
  name.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(name.front())));
  return name;
}

// `page_key` is the switch for the fuller form: it adds targets and check states, sets "editable"
// and is itself sent along, so that the page can return it with its changes. The row for "local"
// never carries a target or a check.
json connections_detail(const std::vector<ConnectionEntry>& entries, std::string_view active_id,
                        const std::optional<std::string>& page_key) {
  json rows = json::array();
  for (const auto& entry : entries) {
    const bool local = entry.id == "local";
    json row = {{"id", entry.id}, {"label", entry.label}, {"kind", local ? "local" : "ssh"}};
    if (page_key && !local) {
      // A target that fails the test is left out, not shortened, so the page never shows a cut-off
      // address.
      if (entry.target && util::is_short_text(*entry.target, 255)) row["target"] = *entry.target;
      row["check"] = check_object(entry.status);
    }
    rows.push_back(std::move(row));
  }
  json detail = {
      {"active", std::string(active_id)}, {"editable", page_key.has_value()}, {"connections", rows}};
  if (page_key) detail["key"] = *page_key;
  return detail;
}

// `added` picks the name of the second member: {"request":"7","id":"box"} on success,
// {"request":"7","error":"..."} on refusal.
json connection_added_detail(std::string_view request, std::string_view id_or_error, bool added) {
  return {{"request", std::string(request)}, {added ? "id" : "error", std::string(id_or_error)}};
}

// `event` goes between single quotes as it stands, so it must hold no quote or backslash; only
// `detail` is escaped.
std::string dom_event_script(std::string_view event, const json& detail) {
  return fmt::format("window.dispatchEvent(new CustomEvent('{}',{{detail:{}}}))", event,
                     script_safe_json(detail));
}

std::optional<std::string> serialise_origin(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  // An opaque origin would match every opaque page: no guard can be written for it.
  if (!parsed->host || parsed->host->empty()) return std::nullopt;
  if (!parsed->port || parsed->port == default_port(parsed->scheme)) {
    return fmt::format("{}://{}", parsed->scheme, *parsed->host);
  }
  return fmt::format("{}://{}:{}", parsed->scheme, *parsed->host, *parsed->port);
}

std::optional<std::string> origin_guarded_event_script(std::string_view event, const json& detail,
                                                       std::string_view origin) {
  // Comparing with the raw address could fail on a path or a default port alone, and the event
  // would then never fire.
  const auto serialised = serialise_origin(origin);
  if (!serialised) return std::nullopt;
  return fmt::format("if(window.location.origin==={}){{{}}}", script_safe_json(json(*serialised)),
                     dom_event_script(event, detail));
}

}  // namespace tessellon::shell

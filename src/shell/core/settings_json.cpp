/*
 * Converts `Settings` to and from JSON, and reads and applies partial changes to them. File text
 * passes through `parse_settings_text` to `read_settings_json`, where an `ObjectReader` takes one
 * key after another and `finish` gives the outcome; `settings_file_text` goes the other way
 * through `write_settings_json`. Both directions must agree on key names and variant spellings,
 * because a saved file is read back at the next start. Nothing here takes a lock or touches the
 * disk.
 */
#include <fmt/format.h>

#include "shell/core/settings.hpp"

namespace tessellon::shell {

using util::Json;
using util::JsonResult;
using util::ObjectReader;
using util::OrderedJson;

namespace {

struct UiOpenText {
  std::string_view text;
  UiOpen value;
};
// Searched by text when reading and by value when writing, so one entry keeps both directions in
// step.
constexpr UiOpenText kUiOpen[] = {
    {"auto", UiOpen::Auto}, {"desktop", UiOpen::Desktop}, {"browser", UiOpen::Browser}};

JsonResult<UiOpen> ui_open_from_text(const std::string& text) {
  for (const auto& choice : kUiOpen) {
    if (choice.text == text) return choice.value;
  }
  // The names in this message are typed out by hand, so a new entry in `kUiOpen` has to be added
  // here too.
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `auto`, `desktop`, `browser`", text));
}

JsonResult<UiOpen> read_ui_open(const Json& json) {
  if (!json.is_string()) return std::unexpected(util::json_detail::type_error("a string", json));
  return ui_open_from_text(json.get_ref<const std::string&>());
}

// The patch also takes the variant as an object: {"desktop": null}.
JsonResult<UiOpen> read_ui_open_in_patch(const Json& json) {
  if (json.is_object()) {
    // The size test comes first because an empty object has no first element to look at.
    // {"desktop": null} passes and gives Desktop; {}, {"desktop": 1} and an object with two keys
    // are refused.
    if (json.size() != 1 || !json.begin().value().is_null()) {
      return std::unexpected(std::string(
          "expected a variant name, or an object with a variant name as its only key and null "
          "as its value"));
    }
    return ui_open_from_text(json.begin().key());
  }
  return read_ui_open(json);
}

JsonResult<PathSetupChoice> read_path_setup_choice(const Json& json) {
  if (!json.is_string()) return std::unexpected(util::json_detail::type_error("a string", json));
  const auto& text = json.get_ref<const std::string&>();
  if (text == "auto") return PathSetupChoice::Auto;
  if (text == "skip") return PathSetupChoice::Skip;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `auto` or `skip`", text));
}

// A key that may be absent (its default stays) but, when present, must hold its type: null is
// refused like any other wrong type.
template <class T, class Reader>
void present_or_default(ObjectReader& r, const Json& json, const char* key, T& out,
                        Reader&& reader) {
  // An absent key never reaches the reader, so `out` keeps the value its struct was initialised
  // with.
  if (json.is_object() && json.contains(key)) r.required(key, out, std::forward<Reader>(reader));
}

template <class T>
void present_or_default(ObjectReader& r, const Json& json, const char* key, T& out) {
  present_or_default(r, json, key, out, [](const Json& v) { return util::read<T>(v); });
}

}  // namespace

JsonResult<Connection> read_json(const Json& json, util::JsonTag<Connection>) {
  ObjectReader r(json, "Connection");
  Connection c;
  r.required("id", c.id);
  r.required("label", c.label);
  r.required("target", c.target);
  // `write_connection` leaves these two keys out when they are unset, so a connection without them
  // must still be readable.
  r.optional("localPort", c.local_port);
  r.optional("tunnelPid", c.tunnel_pid);
  return r.finish(std::move(c));
}

std::string_view ui_open_text(UiOpen value) {
  for (const auto& choice : kUiOpen) {
    if (choice.value == value) return choice.text;
  }
  // Reached only by a value that has no entry in the table.
  return "auto";
}

// Every value other than Auto is written as "skip", so a third choice would need its own branch
// here and in `read_path_setup_choice`.
std::string_view path_setup_choice_text(PathSetupChoice value) {
  return value == PathSetupChoice::Auto ? "auto" : "skip";
}

// An error returned from here costs more than the one key: `read_settings` then uses the defaults
// for the whole file and marks it as bad.
JsonResult<Settings> read_settings_json(const Json& json) {
  ObjectReader r(json, "Settings");
  Settings s;
  // Keys read with `optional` are the ones `write_settings_json` writes as null when unset;
  // `present_or_default` would refuse that null.
  r.optional("lastContext", s.last_context);
  r.optional("pathSetupChoice", s.path_setup_choice, read_path_setup_choice);
  present_or_default(r, json, "stopServiceOnQuit", s.stop_service_on_quit);
  present_or_default(r, json, "firstRunDone", s.first_run_done);
  present_or_default(r, json, "uiOpen", s.ui_open, read_ui_open);
  r.optional("lastAppVersion", s.last_app_version);
  present_or_default(r, json, "autoDownloadUpdates", s.auto_download_updates);
  present_or_default(r, json, "osNotifications", s.os_notifications);
  present_or_default(r, json, "connections", s.connections);
  r.optional("lastConnection", s.last_connection);
  return r.finish(std::move(s));
}

JsonResult<Settings> parse_settings_text(std::string_view text) {
  return util::read_json_text(text, read_settings_json);
}

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson write_connection(const Connection& c) {
  OrderedJson j = OrderedJson::object();
  j["id"] = c.id;
  j["label"] = c.label;
  j["target"] = c.target;
  // An unset port or process id is omitted, unlike the unset top-level values, which are written
  // as null.
  if (c.local_port) j["localPort"] = *c.local_port;
  if (c.tunnel_pid) j["tunnelPid"] = *c.tunnel_pid;
  return j;
}

}  // namespace

// Builds the object from `Settings` alone, so anything else the old file held is gone after the
// next save. A new setting needs a line here and in `read_settings_json` to survive a restart.
OrderedJson write_settings_json(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  j["lastContext"] = optional_text(s.last_context);
  j["pathSetupChoice"] =
      s.path_setup_choice ? OrderedJson(std::string(path_setup_choice_text(*s.path_setup_choice)))
                          : OrderedJson(nullptr);
  j["stopServiceOnQuit"] = s.stop_service_on_quit;
  j["firstRunDone"] = s.first_run_done;
  j["uiOpen"] = std::string(ui_open_text(s.ui_open));
  j["lastAppVersion"] = optional_text(s.last_app_version);
  j["autoDownloadUpdates"] = s.auto_download_updates;
  j["osNotifications"] = s.os_notifications;
  OrderedJson connections = OrderedJson::array();
  for (const auto& c : s.connections) connections.push_back(write_connection(c));
  j["connections"] = std::move(connections);
  j["lastConnection"] = optional_text(s.last_connection);
  return j;
}

std::string settings_file_text(const Settings& settings) {
  return util::to_pretty_json(write_settings_json(settings));
}

// Only these four settings can be changed by a patch; the others have no key here.
JsonResult<SettingsPatch> read_settings_patch(const Json& json) {
  ObjectReader r(json, "SettingsPatch");
  SettingsPatch p;
  r.optional("stopServiceOnQuit", p.stop_service_on_quit);
  r.optional("uiOpen", p.ui_open, read_ui_open_in_patch);
  r.optional("autoDownloadUpdates", p.auto_download_updates);
  r.optional("osNotifications", p.os_notifications);
  return r.finish(std::move(p));
}

// An empty field means "leave as it is", so a patch holding only `ui_open` changes that one
// setting, and false is a real value that gets copied.
void apply_settings_patch(Settings& settings, const SettingsPatch& patch) {
  if (patch.stop_service_on_quit) settings.stop_service_on_quit = *patch.stop_service_on_quit;
  if (patch.ui_open) settings.ui_open = *patch.ui_open;
  if (patch.auto_download_updates) settings.auto_download_updates = *patch.auto_download_updates;
  if (patch.os_notifications) settings.os_notifications = *patch.os_notifications;
}

}  // namespace tessellon::shell

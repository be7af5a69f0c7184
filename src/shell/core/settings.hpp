#pragma once
// The app's persistent choices (settings.json): the record, its JSON form and the patch that the
// settings page sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace tessellon::shell {

// Where the tool's own `ui` command opens the workbench.
enum class UiOpen { Auto, Desktop, Browser };
// The welcome page's answer about adding the tool to the user's PATH.
enum class PathSetupChoice { Auto, Skip };

// A saved connection to another machine. The id "local" stands for This machine and is never
// stored.
struct Connection {
  std::string id;
  std::string label;
  std::string target;                       // the SSH destination, handed to ssh unchanged
  std::optional<std::uint16_t> local_port;  // written only when known
  std::optional<std::uint32_t> tunnel_pid;  // written only when known
  friend bool operator==(const Connection&, const Connection&) = default;
};

// The whole content of settings.json, fields in the order the file is written.
struct Settings {
  std::optional<std::string> last_context;
  std::optional<PathSetupChoice> path_setup_choice;
  bool stop_service_on_quit = false;
  bool first_run_done = false;
  UiOpen ui_open = UiOpen::Auto;
  std::optional<std::string> last_app_version;
  bool auto_download_updates = true;
  bool os_notifications = true;
  std::vector<Connection> connections;
  std::optional<std::string> last_connection;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The keys a page may change; an absent key leaves its setting as it is.
struct SettingsPatch {
  std::optional<bool> stop_service_on_quit;
  std::optional<UiOpen> ui_open;
  std::optional<bool> auto_download_updates;
  std::optional<bool> os_notifications;
  friend bool operator==(const SettingsPatch&, const SettingsPatch&) = default;
};

util::JsonResult<Connection> read_json(const util::Json& json, util::JsonTag<Connection>);

std::string_view ui_open_text(UiOpen value);
std::string_view path_setup_choice_text(PathSetupChoice value);

// The whole file must be valid: every key is optional and takes its default when absent, unknown
// keys are skipped, but a value of the wrong type (null included, except where a key allows it)
// fails the whole record.
util::JsonResult<Settings> read_settings_json(const util::Json& json);
util::JsonResult<Settings> parse_settings_text(std::string_view text);

// Keys in the file's fixed order; `localPort` and `tunnelPid` only when known.
util::OrderedJson write_settings_json(const Settings& settings);
// Pretty-printed with two blanks per level, no newline after the closing brace.
std::string settings_file_text(const Settings& settings);

// Absent or null keys leave a setting unchanged; unknown keys are ignored. `uiOpen` is the
// variant's text or an object whose only key is that text with null as its value.
util::JsonResult<SettingsPatch> read_settings_patch(const util::Json& json);
void apply_settings_patch(Settings& settings, const SettingsPatch& patch);

}  // namespace tessellon::shell

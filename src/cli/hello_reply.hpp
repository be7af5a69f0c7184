/*
 * Holds the hello as plain value records: `DesktopHello` owns one record for each part of the
 * answer, and nothing in them points outside. A field the tool may leave out is a `std::optional`;
 * the others are required by the readers, and their initial values only matter for a record built
 * by hand. The `read_json` overloads fill the records from parsed JSON, and the two functions at
 * the end start from the text a run printed. The records check no relation between fields.
 */
#pragma once
// The tool's hello (`desktop hello --json`): what the app is talking to. Also the answer of the
// usage-data switch (`telemetry enable|disable --json`), which is the hello's `telemetry` part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace tessellon::cli {

// `Unknown` is also the initial value in `CliInfo`, so a record not yet read claims no install
// method.
enum class InstallMethod { Native, Npm, Yarn, Pnpm, Volta, Unknown };
// "Native", "Npm", ... as log lines write it.
std::string_view install_method_name(InstallMethod method);

// The reader and `telemetry_source_text` share one table of words; a new enumerator needs a pair
// there, or its text becomes "unknown".
enum class TelemetrySource { Default, User, Env, Ci, Unknown };
// "default", "user", "env", "ci", "unknown", as the settings page writes it.
std::string_view telemetry_source_text(TelemetrySource source);

// `current` and the `supports` list arrive as separate keys, and the reader does not check that
// the list contains `current`. Code that picks a version must look in the list itself.
struct ProtocolSupport {
  std::uint32_t current = 0;
  std::vector<std::uint32_t> supports;
  friend bool operator==(const ProtocolSupport&, const ProtocolSupport&) = default;
};

struct CliInfo {
  std::string version;
  InstallMethod install_method = InstallMethod::Unknown;
  // Kept as the tool's own text, not an enum, so a channel name new to this app is carried along
  // unchanged.
  std::string release_channel;
  std::string executable;
  std::string node;
  std::string platform;
  friend bool operator==(const CliInfo&, const CliInfo&) = default;
};

struct Paths {
  std::string home;
  // The one path that may be missing; test it before use.
  std::optional<std::string> current;
  std::string logs;
  friend bool operator==(const Paths&, const Paths&) = default;
};

// Apart from `running`, each field can be missing on its own. Test the field you need rather than
// conclude from `running` that it is there.
struct DaemonSummary {
  bool running = false;
  std::optional<std::string> url;
  // Sixteen bits cover the whole range of TCP ports, 0 to 65535.
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> version;
  friend bool operator==(const DaemonSummary&, const DaemonSummary&) = default;
};

// All three fields are required in each entry, unlike the email and name of `AccountSummary`.
struct AccountContext {
  std::string organization_id;
  std::string name;
  std::string email;
  friend bool operator==(const AccountContext&, const AccountContext&) = default;
};

struct AccountSummary {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> organization;
  std::optional<std::string> device;
  // Has three states: no value when the answer had no list, an empty list, and a filled one. Test
  // for a value before looping over it.
  std::optional<std::vector<AccountContext>> contexts;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

struct Endpoints {
  std::string app_url;
  std::string api_url;
  std::string workspace_url;
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The whole part is required in the hello, but the theme inside it is not: no value means the
// answer named none.
struct Preferences {
  std::optional<std::string> theme;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The app registration the tool holds.
struct DesktopRegistration {
  std::string app_path;
  std::string version;
  std::uint32_t protocol = 0;
  // The time stays text as received; this record neither parses nor checks it.
  std::string registered_at;
  friend bool operator==(const DesktopRegistration&, const DesktopRegistration&) = default;
};

// The tool's own update state.
struct UpdateSummary {
  bool available = false;
  std::optional<std::string> latest;
  std::optional<std::string> staged;
  // Without a value the answer gave no time of a last check; with one, it is unparsed text.
  std::optional<std::string> last_check_at;
  friend bool operator==(const UpdateSummary&, const UpdateSummary&) = default;
};

// Both fields are required when this is read, so `Unknown` with `enabled` false is how a record
// looks before any answer filled it.
struct TelemetrySummary {
  bool enabled = false;
  TelemetrySource source = TelemetrySource::Unknown;
  friend bool operator==(const TelemetrySummary&, const TelemetrySummary&) = default;
};

struct DesktopHello {
  ProtocolSupport protocol;
  CliInfo cli;
  Paths paths;
  DaemonSummary daemon;
  AccountSummary account;
  Endpoints endpoints;
  Preferences preferences;
  std::optional<DesktopRegistration> desktop;  // none: the tool holds no registration of the app
  // No value means the hello had no such part, which is not the same as `available` being false.
  std::optional<UpdateSummary> update;
  std::optional<TelemetrySummary> telemetry;
  // Compares each part by value, down to the lists and optionals, so one changed field makes two
  // hellos unequal. A new member is included without further work.
  friend bool operator==(const DesktopHello&, const DesktopHello&) = default;
};

// The tag tells the overloads apart, since C++ cannot overload on the return type alone. Its
// template argument also makes this namespace part of argument-dependent lookup, so generic code
// in `util` can find them.
util::JsonResult<InstallMethod> read_json(const util::Json& j, util::JsonTag<InstallMethod>);
util::JsonResult<TelemetrySource> read_json(const util::Json& j, util::JsonTag<TelemetrySource>);
util::JsonResult<ProtocolSupport> read_json(const util::Json& j, util::JsonTag<ProtocolSupport>);
util::JsonResult<CliInfo> read_json(const util::Json& j, util::JsonTag<CliInfo>);
util::JsonResult<Paths> read_json(const util::Json& j, util::JsonTag<Paths>);
util::JsonResult<DaemonSummary> read_json(const util::Json& j, util::JsonTag<DaemonSummary>);
util::JsonResult<AccountContext> read_json(const util::Json& j, util::JsonTag<AccountContext>);
util::JsonResult<AccountSummary> read_json(const util::Json& j, util::JsonTag<AccountSummary>);
util::JsonResult<Endpoints> read_json(const util::Json& j, util::JsonTag<Endpoints>);
util::JsonResult<Preferences> read_json(const util::Json& j, util::JsonTag<Preferences>);
util::JsonResult<DesktopRegistration> read_json(const util::Json& j,
                                                util::JsonTag<DesktopRegistration>);
util::JsonResult<UpdateSummary> read_json(const util::Json& j, util::JsonTag<UpdateSummary>);
util::JsonResult<TelemetrySummary> read_json(const util::Json& j, util::JsonTag<TelemetrySummary>);
util::JsonResult<DesktopHello> read_json(const util::Json& j, util::JsonTag<DesktopHello>);

// From a hello run's standard output: the whole text, else its last non-empty line.
util::JsonResult<DesktopHello> read_desktop_hello(std::string_view stdout_text);
// The same for the answer of the usage-data switch.
util::JsonResult<TelemetrySummary> read_telemetry_summary(std::string_view stdout_text);

}  // namespace tessellon::cli

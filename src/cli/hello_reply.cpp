/*
 * Reads the tool's hello into `DesktopHello`, part by part. Each nested record has its own
 * `read_json` overload, and the two enums are read through tables that pair the tool's words with
 * enumerators. The entry points at the end take a run's standard output and pass the reader for
 * the wanted record to `read_reply`, which finds the JSON in it.
 */
#include "cli/hello_reply.hpp"

#include "cli/reply_reader.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

namespace {

// `Unknown` has no word in the list and is passed apart from the pairs. A new install method needs
// a pair here and a case in `install_method_name`.
constexpr auto kInstallMethods = util::text_set<InstallMethod>({{"native", InstallMethod::Native},
                                                                {"npm", InstallMethod::Npm},
                                                                {"yarn", InstallMethod::Yarn},
                                                                {"pnpm", InstallMethod::Pnpm},
                                                                {"volta", InstallMethod::Volta}},
                                                               InstallMethod::Unknown);

// Serves both directions: `read` goes from word to enumerator and `text_of` back, so the settings
// page shows the same words the tool sends.
constexpr auto kTelemetrySources =
    util::text_set<TelemetrySource>({{"default", TelemetrySource::Default},
                                     {"user", TelemetrySource::User},
                                     {"env", TelemetrySource::Env},
                                     {"ci", TelemetrySource::Ci}},
                                    TelemetrySource::Unknown);

}  // namespace

// Gives the capitalised log names, not the lower-case words of the JSON: `Npm` is "Npm" here and
// "npm" in the table. The switch has no default, so a compiler with switch warnings on can point
// out an enumerator left without a case.
std::string_view install_method_name(InstallMethod method) {
  switch (method) {
    case InstallMethod::Native:
      return "Native";
    case InstallMethod::Npm:
      return "Npm";
    case InstallMethod::Yarn:
      return "Yarn";
    case InstallMethod::Pnpm:
      return "Pnpm";
    case InstallMethod::Volta:
      return "Volta";
    case InstallMethod::Unknown:
      break;
  }
  // Reached for `Unknown` and for a value outside the enumerators.
  return "Unknown";
}

std::string_view telemetry_source_text(TelemetrySource source) {
  // `Unknown` has no pair in the table, so its text has to come from here.
  return kTelemetrySources.text_of(source).value_or("unknown");
}

// This overload lets `CliInfo` read `installMethod` with `required` like any other field.
JsonResult<InstallMethod> read_json(const Json& j, JsonTag<InstallMethod>) {
  return kInstallMethods.read(j);
}

JsonResult<TelemetrySource> read_json(const Json& j, JsonTag<TelemetrySource>) {
  return kTelemetrySources.read(j);
}

JsonResult<ProtocolSupport> read_json(const Json& j, JsonTag<ProtocolSupport>) {
  ObjectReader r(j, "ProtocolSupport");
  ProtocolSupport p;
  r.required("current", p.current);
  r.required("supports", p.supports);
  return r.finish(std::move(p));
}

JsonResult<CliInfo> read_json(const Json& j, JsonTag<CliInfo>) {
  ObjectReader r(j, "CliInfo");
  CliInfo c;
  r.required("version", c.version);
  r.required("installMethod", c.install_method);
  r.required("releaseChannel", c.release_channel);
  r.required("executable", c.executable);
  r.required("node", c.node);
  r.required("platform", c.platform);
  return r.finish(std::move(c));
}

// Only `current` may be absent; an answer without `home` or `logs` fails.
JsonResult<Paths> read_json(const Json& j, JsonTag<Paths>) {
  ObjectReader r(j, "Paths");
  Paths p;
  r.required("home", p.home);
  r.optional("current", p.current);
  r.required("logs", p.logs);
  return r.finish(std::move(p));
}

// {"running": false} is enough. The reader does not tie the other fields to `running`, so a
// running service may still come without a port or url.
JsonResult<DaemonSummary> read_json(const Json& j, JsonTag<DaemonSummary>) {
  ObjectReader r(j, "DaemonSummary");
  DaemonSummary d;
  r.required("running", d.running);
  r.optional("url", d.url);
  r.optional("port", d.port);
  r.optional("pid", d.pid);
  r.optional("version", d.version);
  return r.finish(std::move(d));
}

JsonResult<AccountContext> read_json(const Json& j, JsonTag<AccountContext>) {
  ObjectReader r(j, "AccountContext");
  AccountContext c;
  r.required("organizationId", c.organization_id);
  r.required("name", c.name);
  r.required("email", c.email);
  return r.finish(std::move(c));
}

// Only `signedIn` is required, and a signed-in answer is not checked for an email or organization.
// `contexts` is read with `optional` rather than defaulted, which keeps a missing list apart from
// an empty one.
JsonResult<AccountSummary> read_json(const Json& j, JsonTag<AccountSummary>) {
  ObjectReader r(j, "AccountSummary");
  AccountSummary a;
  r.required("signedIn", a.signed_in);
  r.optional("email", a.email);
  r.optional("name", a.name);
  r.optional("organization", a.organization);
  r.optional("device", a.device);
  r.optional("contexts", a.contexts);
  return r.finish(std::move(a));
}

JsonResult<Endpoints> read_json(const Json& j, JsonTag<Endpoints>) {
  ObjectReader r(j, "Endpoints");
  Endpoints e;
  r.required("appUrl", e.app_url);
  r.required("apiUrl", e.api_url);
  r.required("workspaceUrl", e.workspace_url);
  return r.finish(std::move(e));
}

// The theme is kept as plain text and not checked against known values; {} is a valid answer.
JsonResult<Preferences> read_json(const Json& j, JsonTag<Preferences>) {
  ObjectReader r(j, "Preferences");
  Preferences p;
  r.optional("theme", p.theme);
  return r.finish(std::move(p));
}

JsonResult<DesktopRegistration> read_json(const Json& j, JsonTag<DesktopRegistration>) {
  ObjectReader r(j, "DesktopRegistration");
  DesktopRegistration d;
  r.required("appPath", d.app_path);
  r.required("version", d.version);
  r.required("protocol", d.protocol);
  r.required("registeredAt", d.registered_at);
  return r.finish(std::move(d));
}

// `available` stands alone: nothing here checks that `latest` is there when it is true.
JsonResult<UpdateSummary> read_json(const Json& j, JsonTag<UpdateSummary>) {
  ObjectReader r(j, "UpdateSummary");
  UpdateSummary u;
  r.required("available", u.available);
  r.optional("latest", u.latest);
  r.optional("staged", u.staged);
  r.optional("lastCheckAt", u.last_check_at);
  return r.finish(std::move(u));
}

// Used twice: for the `telemetry` part of the hello and, through `read_telemetry_summary`, for an
// answer that is this object alone.
JsonResult<TelemetrySummary> read_json(const Json& j, JsonTag<TelemetrySummary>) {
  ObjectReader r(j, "TelemetrySummary");
  TelemetrySummary t;
  r.required("enabled", t.enabled);
  r.required("source", t.source);
  return r.finish(std::move(t));
}

// The first seven parts are required, even where the part itself may be {} as with `preferences`.
// The last three are optional, so a hello without them still reads, and users of the record must
// check them first.
JsonResult<DesktopHello> read_json(const Json& j, JsonTag<DesktopHello>) {
  ObjectReader r(j, "DesktopHello");
  DesktopHello h;
  r.required("protocol", h.protocol);
  r.required("cli", h.cli);
  r.required("paths", h.paths);
  r.required("daemon", h.daemon);
  r.required("account", h.account);
  r.required("endpoints", h.endpoints);
  r.required("preferences", h.preferences);
  r.optional("desktop", h.desktop);
  r.optional("update", h.update);
  r.optional("telemetry", h.telemetry);
  return r.finish(std::move(h));
}

// With a notice on the first line and the JSON object on the last, the whole text is not JSON and
// the last line is read instead.
JsonResult<DesktopHello> read_desktop_hello(std::string_view stdout_text) {
  return read_reply(stdout_text, util::read<DesktopHello>);
}

// Expects the bare object, such as {"enabled": false, "source": "user"}, not a hello with a
// `telemetry` key.
JsonResult<TelemetrySummary> read_telemetry_summary(std::string_view stdout_text) {
  return read_reply(stdout_text, util::read<TelemetrySummary>);
}

}  // namespace tessellon::cli

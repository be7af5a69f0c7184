#pragma once
// Usage events: the 18 kinds the app records, the properties each carries (with their caps and
// units), how an event is built, and the one-line JSON form the tool reads on its standard input.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/cli_error.hpp"

namespace tessellon::telemetry {

using cli::ErrorCode;

// Value sets of the text properties; each value's position is its wire text's position.
enum class LaunchTrigger { User, DeepLink };
enum class FirstRunStep {
  Welcome,
  CliInstall,
  PathSetup,
  ProtocolCheck,
  Register,
  DaemonStart,
  Landed
};
enum class StepResult { Ok, Failed, Skipped };
enum class SignInVia { AppMenu, SignInScreen, DeepLink, Retry };
enum class SignOutVia { AppMenu, HostLink, DeepLink };
enum class CtaKind { SignIn, ManageOnWeb };
enum class CtaPlacement { AppMenu, StatusRetry, DeepLink };
enum class SpaceVia { Menu, HostLink, DeepLink };
enum class LinkKind { Docs, Changelog, Download, Github };

std::string_view wire_name(LaunchTrigger v);
std::string_view wire_name(FirstRunStep v);
std::string_view wire_name(StepResult v);
std::string_view wire_name(SignInVia v);
std::string_view wire_name(SignOutVia v);
std::string_view wire_name(CtaKind v);
std::string_view wire_name(CtaPlacement v);
std::string_view wire_name(SpaceVia v);
std::string_view wire_name(LinkKind v);
using cli::wire_name;

// Durations as recorders hand them over; negative ones count as zero.
using Duration = std::chrono::nanoseconds;

// The payload of each event kind, in the order of their names. Fields are what the recorder
// knows; the conversion into properties (caps, units, left-out values) happens when the event
// is built.

// "app.installed"
struct AppInstalled {
  friend bool operator==(const AppInstalled&, const AppInstalled&) = default;
};
// "app.launched"
struct AppLaunched {
  LaunchTrigger trigger = LaunchTrigger::User;
  bool first_run = false;
  std::optional<Duration> cold_start;  // written only up to 10 minutes
  friend bool operator==(const AppLaunched&, const AppLaunched&) = default;
};
// "app.heartbeat": the time since the previous heartbeat and the focused time within it.
struct AppHeartbeat {
  Duration running{};
  Duration focused{};
  friend bool operator==(const AppHeartbeat&, const AppHeartbeat&) = default;
};
// "app.quit": the time since the start and the focused time since the start.
struct AppQuit {
  Duration running{};
  Duration focused{};
  bool stop_service = false;
  friend bool operator==(const AppQuit&, const AppQuit&) = default;
};
// "app.first_run_step"
struct AppFirstRunStep {
  FirstRunStep step = FirstRunStep::Welcome;
  StepResult result = StepResult::Ok;
  std::optional<ErrorCode> error_code;
  std::optional<Duration> duration;  // capped at 24 hours
  friend bool operator==(const AppFirstRunStep&, const AppFirstRunStep&) = default;
};
// "auth.sign_in_started"
struct SignInStarted {
  SignInVia via = SignInVia::AppMenu;
  friend bool operator==(const SignInStarted&, const SignInStarted&) = default;
};
// "auth.sign_in_completed"
struct SignInCompleted {
  SignInVia via = SignInVia::AppMenu;
  std::uint64_t duration_s = 0;  // capped at one day
  friend bool operator==(const SignInCompleted&, const SignInCompleted&) = default;
};
// "auth.sign_in_failed"
struct SignInFailed {
  SignInVia via = SignInVia::AppMenu;
  ErrorCode error_code = ErrorCode::Unknown;
  friend bool operator==(const SignInFailed&, const SignInFailed&) = default;
};
// "auth.sign_in_cancelled"
struct SignInCancelled {
  SignInVia via = SignInVia::AppMenu;
  friend bool operator==(const SignInCancelled&, const SignInCancelled&) = default;
};
// "auth.signed_out"
struct SignedOut {
  SignOutVia via = SignOutVia::AppMenu;
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
// "cta.clicked"
struct CtaClicked {
  CtaKind cta = CtaKind::SignIn;
  CtaPlacement placement = CtaPlacement::AppMenu;
  friend bool operator==(const CtaClicked&, const CtaClicked&) = default;
};
// "app.space_switched": `main` went to the local workbench.
struct SpaceSwitched {
  SpaceVia via = SpaceVia::Menu;
  friend bool operator==(const SpaceSwitched&, const SpaceSwitched&) = default;
};
// "project.added": a folder added from the app.
struct ProjectAdded {
  bool initialized = false;
  friend bool operator==(const ProjectAdded&, const ProjectAdded&) = default;
};
// "link.opened"
struct LinkOpened {
  LinkKind link = LinkKind::Docs;
  friend bool operator==(const LinkOpened&, const LinkOpened&) = default;
};
// "daemon.start_failed"
struct DaemonStartFailed {
  ErrorCode error_code = ErrorCode::Unknown;
  friend bool operator==(const DaemonStartFailed&, const DaemonStartFailed&) = default;
};
// "daemon.restarted"
struct DaemonRestarted {
  friend bool operator==(const DaemonRestarted&, const DaemonRestarted&) = default;
};
// "update.installed": versions that are not shaped like semantic versions are left out.
struct UpdateInstalled {
  std::string from;
  std::string to;
  friend bool operator==(const UpdateInstalled&, const UpdateInstalled&) = default;
};
// "update.failed"
struct UpdateFailed {
  std::string from;
  std::optional<std::string> to;
  ErrorCode error_code = ErrorCode::Unknown;
  friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
};

using UsageEventKind =
    std::variant<AppInstalled, AppLaunched, AppHeartbeat, AppQuit, AppFirstRunStep, SignInStarted,
                 SignInCompleted, SignInFailed, SignInCancelled, SignedOut, CtaClicked,
                 SpaceSwitched, ProjectAdded, LinkOpened, DaemonStartFailed, DaemonRestarted,
                 UpdateInstalled, UpdateFailed>;

// "app.installed", "app.launched", ...
std::string_view event_name(const UsageEventKind& kind);

using PropertyValue = std::variant<std::string, bool, std::uint64_t>;
// Ordered by key in ascending byte order, which is the order on the wire.
using Properties = std::map<std::string, PropertyValue, std::less<>>;

// One recorded event.
struct UsageEvent {
  std::string id;           // version-7 UUID, lower-case hyphenated
  std::string occurred_at;  // UTC, milliseconds: 2026-12-13T20:56:58.123Z
  std::string run_id;
  std::string name;
  std::string surface = "desktop";
  Properties properties;
  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

// The properties of one kind, after the conversions and caps.
Properties usage_properties(const UsageEventKind& kind);

// A fresh id, the time stamp of `now`, the run id copied, the name and the properties.
UsageEvent build_usage_event(const UsageEventKind& kind, std::string_view run_id,
                             std::chrono::system_clock::time_point now);

// The time stamp of an event; a time before 1970 gives 1970-01-01T00:00:00.000Z.
std::string format_occurred_at(std::chrono::system_clock::time_point time);

// The text when it is shaped like a semantic version (at most 32 bytes), else none.
std::optional<std::string> version_property(std::string_view text);

// Whole minutes, capped at the minutes of 365 days.
std::uint64_t minutes_property(Duration d);
// Whole milliseconds (never overflowing).
std::uint64_t whole_millis(Duration d);

// The event as the tool reads it: one compact JSON object with the keys "id", "name",
// "occurredAt", "surface", "runId", "properties" in this order, and a line feed.
std::string usage_wire_line(const UsageEvent& event);

}  // namespace tessellon::telemetry

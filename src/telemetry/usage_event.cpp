/*
 * Turns a usage event into one line of JSON. build_usage_event adds a new id and the time, finds
 * the name by the event's position in the variant and collects the properties; usage_wire_line
 * then writes it all out. Enumerations become fixed names, durations become bounded whole numbers,
 * and versions are kept only in a strict form. The name tables rely on order: each must follow the
 * declaration of its enumeration or variant.
 */
#include "telemetry/usage_event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "util/json_reader.hpp"
#include "util/uuid.hpp"
#include "util/text.hpp"

namespace tessellon::telemetry {
namespace {

// Minutes, step times and sign-in times above their limit are cut down to it, but a cold start
// above its limit is left out.
constexpr std::uint64_t kMaxMinutes = 525600;       // 365 days
constexpr std::uint64_t kMaxColdStartMs = 600000;   // 10 minutes
constexpr std::uint64_t kMaxStepMs = 86400000;      // 24 hours
constexpr std::uint64_t kMaxSignInSeconds = 86400;  // 24 hours
constexpr std::size_t kMaxVersionBytes = 32;
constexpr std::size_t kMaxVersionTagBytes = 20;

// The value itself is the index and is not checked, so enumerators must count up from 0 and a new
// one needs its name added at the same position.
template <class E, std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// Compares characters directly, so neither the locale nor a negative char matters, as they would
// with std::isdigit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_tag_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

// A pre-release or build part: 1 to 20 letters, digits, `-` or `.`.
bool is_version_tag(std::string_view part) {
  return !part.empty() && part.size() <= kMaxVersionTagBytes &&
         std::all_of(part.begin(), part.end(), is_tag_char);
}

// Exactly three dot-separated numbers of 1 to 5 digits.
bool is_version_core(std::string_view core) {
  int parts = 0;
  // "1.20.3" yields "1", "20" and "3", and the loop ends at the part without a dot. "1.2." fails
  // on the empty part after its last dot, and "1.2" gets through the loop but has only two parts.
  while (true) {
    const std::size_t dot = core.find('.');
    const std::string_view number = core.substr(0, dot);
    if (number.empty() || number.size() > 5 ||
        !std::all_of(number.begin(), number.end(), is_digit)) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parts == 3;
}

// Makes an owned copy, since a string_view does not turn into a std::string by itself.
std::string text(std::string_view s) {
  return std::string(s);
}

// A version that is not in the accepted form leaves its key out; the rest of the event still goes
// out.
void put_version(Properties& p, std::string_view key, std::string_view version) {
  if (auto v = version_property(version)) p.emplace(key, std::move(*v));
}

}  // namespace

// These names are kept apart from the enumerators, so renaming an enumerator leaves the output
// alone, while editing a string here changes what readers of the events see.
std::string_view wire_name(LaunchTrigger v) {
  static constexpr std::array<std::string_view, 2> names{"user", "deep_link"};
  return pick(names, v);
}
std::string_view wire_name(FirstRunStep v) {
  static constexpr std::array<std::string_view, 7> names{
      "welcome",  "cli_install",  "path_setup", "protocol_check",
      "register", "daemon_start", "landed"};
  return pick(names, v);
}
std::string_view wire_name(StepResult v) {
  static constexpr std::array<std::string_view, 3> names{"ok", "failed", "skipped"};
  return pick(names, v);
}
std::string_view wire_name(SignInVia v) {
  static constexpr std::array<std::string_view, 4> names{"app_menu", "sign_in_screen", "deep_link",
                                                         "retry"};
  return pick(names, v);
}
std::string_view wire_name(SignOutVia v) {
  static constexpr std::array<std::string_view, 3> names{"app_menu", "host_link", "deep_link"};
  return pick(names, v);
}
std::string_view wire_name(CtaKind v) {
  static constexpr std::array<std::string_view, 2> names{"sign_in", "manage_on_web"};
  return pick(names, v);
}
std::string_view wire_name(CtaPlacement v) {
  static constexpr std::array<std::string_view, 3> names{"app_menu", "status_retry", "deep_link"};
  return pick(names, v);
}
std::string_view wire_name(SpaceVia v) {
  static constexpr std::array<std::string_view, 3> names{"menu", "host_link", "deep_link"};
  return pick(names, v);
}
std::string_view wire_name(LinkKind v) {
  static constexpr std::array<std::string_view, 4> names{"docs", "changelog", "download", "github"};
  return pick(names, v);
}

std::string_view event_name(const UsageEventKind& kind) {
  static constexpr std::array<std::string_view, 18> names{"app.installed",
                                                          "app.launched",
                                                          "app.heartbeat",
                                                          "app.quit",
                                                          "app.first_run_step",
                                                          "auth.sign_in_started",
                                                          "auth.sign_in_completed",
                                                          "auth.sign_in_failed",
                                                          "auth.sign_in_cancelled",
                                                          "auth.signed_out",
                                                          "cta.clicked",
                                                          "app.space_switched",
                                                          "project.added",
                                                          "link.opened",
                                                          "daemon.start_failed",
                                                          "daemon.restarted",
                                                          "update.installed",
                                                          "update.failed"};
  // Catches a missing or surplus name but not two that are swapped, so the order must be checked
  // by hand against the alternatives of UsageEventKind.
  static_assert(std::variant_size_v<UsageEventKind> == names.size());
  return names[kind.index()];
}

// Zero and negative durations give 0, since casting a negative count to an unsigned type would
// make it huge. Anything else is rounded down, so 1.9 ms gives 1.
std::uint64_t whole_millis(Duration d) {
  if (d <= Duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(d).count());
}

// Rounds down, so 119 seconds give 1 minute, and 400 days give 525600 and not 576000.
std::uint64_t minutes_property(Duration d) {
  if (d <= Duration::zero()) return 0;
  const auto minutes =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::minutes>(d).count());
  return std::min(minutes, kMaxMinutes);
}

// Takes the text apart from the back and returns it unchanged if every part passes.
// "1.2.3-beta.1+a-b" gives the build part "a-b", then the pre-release "beta.1", then the core
// "1.2.3". The plus must come first because a build part may hold a dash: in "1.2.3+a-b" a search
// for the dash would split in the wrong place. "1.2.3-" fails because its tag is empty.
std::optional<std::string> version_property(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionBytes) return std::nullopt;
  std::string_view rest = version;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!is_version_tag(rest.substr(plus + 1))) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (!is_version_tag(rest.substr(dash + 1))) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  if (!is_version_core(rest)) return std::nullopt;
  return std::string(version);
}

// Each event kind has its own lambda, so a new kind does not compile until its properties are
// settled here. Optional values that are absent leave their key out and are not written as null.
Properties usage_properties(const UsageEventKind& kind) {
  Properties p;
  std::visit(util::Overloaded{
                 [](const AppInstalled&) {},
                 [&](const AppLaunched& e) {
                   p.emplace("trigger", text(wire_name(e.trigger)));
                   p.emplace("first_run", e.first_run);
                   if (e.cold_start) {
                     const std::uint64_t ms = whole_millis(*e.cold_start);
                     // A start of 700000 ms is dropped, whereas cutting it to the limit would
                     // record a time that was never measured.
                     if (ms <= kMaxColdStartMs) p.emplace("cold_start_ms", ms);
                   }
                 },
                 [&](const AppHeartbeat& e) {
                   p.emplace("minutes", minutes_property(e.running));
                   p.emplace("focused_minutes", minutes_property(e.focused));
                 },
                 [&](const AppQuit& e) {
                   p.emplace("minutes", minutes_property(e.running));
                   p.emplace("focused_minutes", minutes_property(e.focused));
                   p.emplace("stop_service", e.stop_service);
                 },
                 [&](const AppFirstRunStep& e) {
                   p.emplace("step", text(wire_name(e.step)));
                   p.emplace("result", text(wire_name(e.result)));
                   if (e.error_code) p.emplace("error_code", text(wire_name(*e.error_code)));
                   // A step of 30 hours is 108000000 ms and goes out as 86400000.
                   if (e.duration)
                     p.emplace("duration_ms", std::min(whole_millis(*e.duration), kMaxStepMs));
                 },
                 [&](const SignInStarted& e) { p.emplace("via", text(wire_name(e.via))); },
                 [&](const SignInCompleted& e) {
                   p.emplace("via", text(wire_name(e.via)));
                   p.emplace("duration_s", std::min(e.duration_s, kMaxSignInSeconds));
                 },
                 [&](const SignInFailed& e) {
                   p.emplace("via", text(wire_name(e.via)));
                   p.emplace("error_code", text(wire_name(e.error_code)));
                 },
                 [&](const SignInCancelled& e) { p.emplace("via", text(wire_name(e.via))); },
                 [&](const SignedOut& e) { p.emplace("via", text(wire_name(e.via))); },
                 [&](const CtaClicked& e) {
                   p.emplace("cta", text(wire_name(e.cta)));
                   p.emplace("placement", text(wire_name(e.placement)));
                 },
                 [&](const SpaceSwitched& e) {
                   // A fixed word, not read from the event.
                   p.emplace("to", std::string("local"));
                   p.emplace("via", text(wire_name(e.via)));
                 },
                 [&](const ProjectAdded& e) {
                   p.emplace("source", std::string("app_folder"));
                   p.emplace("initialized", e.initialized);
                 },
                 [&](const LinkOpened& e) { p.emplace("link", text(wire_name(e.link))); },
                 [&](const DaemonStartFailed& e) {
                   p.emplace("error_code", text(wire_name(e.error_code)));
                 },
                 [](const DaemonRestarted&) {},
                 [&](const UpdateInstalled& e) {
                   p.emplace("component", std::string("app"));
                   put_version(p, "from", e.from);
                   put_version(p, "to", e.to);
                 },
                 [&](const UpdateFailed& e) {
                   p.emplace("component", std::string("app"));
                   put_version(p, "from", e.from);
                   if (e.to) put_version(p, "to", *e.to);
                   p.emplace("error_code", text(wire_name(e.error_code)));
                 },
             },
             kind);
  return p;
}

// Writes the time in UTC with milliseconds, rounded down. For 90061007 ms after the epoch, one day
// (86400000 ms) is split off and 3661007 ms remain, which gives "1970-01-02T01:01:01.007Z".
std::string format_occurred_at(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(time.time_since_epoch());
  // A time before 1970 is raised to the epoch.
  if (ms < milliseconds::zero()) ms = milliseconds::zero();
  const sys_days day = floor<days>(sys_time<milliseconds>(ms));
  const year_month_day date(day);
  // Subtracting the start of the day leaves the time of day, so the hours stay between 0 and 23.
  const hh_mm_ss clock(ms - day.time_since_epoch());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

// Every call makes a new id, so building the same event twice gives two different records; keep
// the built event if it must be sent again. `surface` is not set here and keeps the default of
// UsageEvent.
UsageEvent build_usage_event(const UsageEventKind& kind, std::string_view run_id,
                             std::chrono::system_clock::time_point now) {
  UsageEvent event;
  event.id = util::uuid_v7().hyphenated();
  event.occurred_at = format_occurred_at(now);
  event.run_id = std::string(run_id);
  event.name = std::string(event_name(kind));
  event.properties = usage_properties(kind);
  return event;
}

std::string usage_wire_line(const UsageEvent& event) {
  util::OrderedJson properties = util::OrderedJson::object();
  for (const auto& [key, value] : event.properties) {
    // Visiting hands over each value in its own type, so numbers and flags stay numbers and flags
    // in the JSON. `key` is a structured binding and is captured through a named reference,
    // because some older compilers refuse to capture one directly.
    std::visit([&, &key = key](const auto& v) { properties[key] = v; }, value);
  }
  util::OrderedJson line = util::OrderedJson::object();
  line["id"] = event.id;
  line["name"] = event.name;
  line["occurredAt"] = event.occurred_at;
  line["surface"] = event.surface;
  line["runId"] = event.run_id;
  line["properties"] = std::move(properties);
  // The line break ends the record, so the lines of several events can simply be joined.
  return util::to_compact_json(line) + "\n";
}

}  // namespace tessellon::telemetry

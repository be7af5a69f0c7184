/*
 * Pins the exact text usage events take on the wire by comparing it with literal JSON. A kind goes
 * through build_usage_event, which gives it a name, an id, a time stamp and properties, and then
 * through usage_wire_line, which prints it as one line. The helpers wire and props run that path
 * with a fixed time, run id and id, so results can be compared byte for byte. Other tests call the
 * version and time stamp functions directly to reach their limits. The tests share constants but
 * no changing state, so their order does not matter.
 */
#include "telemetry/usage_event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace tessellon::telemetry {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// The time of day is 20:56:58 UTC. The extra 123456 microseconds let the tests see that the stamp
// is cut to milliseconds.
const system_clock::time_point kNoon =
    system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 13)) + 20h +
    56min + 58s + 123456us;

// Each built event gets a fresh id, so it is overwritten here; otherwise no line could be compared
// with a literal.
std::string wire(const UsageEventKind& kind) {
  UsageEvent event = build_usage_event(kind, "run", kNoon);
  event.id = "id";
  return usage_wire_line(event);
}

// The "properties" object of an event's wire line.
std::string props(const UsageEventKind& kind) {
  const std::string line = wire(kind);
  // Relies on properties being the last key. The 13 is the length of the quoted key with its
  // colon, and the 2 drops the outer closing brace and the line feed.
  const auto at = line.find("\"properties\":");
  return line.substr(at + 13, line.size() - at - 13 - 2);
}

TEST(UsageEvent, WireLineHasTheFixedKeyOrderAndEndsWithOneLineFeed) {
  // The 59 s are cut, giving 40 whole minutes. The outer keys keep their fixed order, while those
  // inside properties are sorted.
  EXPECT_EQ(wire(AppQuit{40min + 59s, 12min, false}),
            R"({"id":"id","name":"app.quit","occurredAt":"2026-12-13T20:56:58.123Z",)"
            R"("surface":"desktop","runId":"run",)"
            R"("properties":{"focused_minutes":12,"minutes":40,"stop_service":false}})"
            "\n");
  // An event without properties still writes an empty object, so the key is present either way.
  EXPECT_EQ(props(DaemonRestarted{}), "{}");
}

TEST(UsageEvent, PropertiesAreWrittenInAscendingKeyOrder) {
  EXPECT_EQ(props(AppLaunched{LaunchTrigger::DeepLink, true, 1500ms}),
            R"({"cold_start_ms":1500,"first_run":true,"trigger":"deep_link"})");
  // The step is passed first but printed last: the order comes from the key names, not from the
  // fields.
  EXPECT_EQ(props(AppFirstRunStep{FirstRunStep::DaemonStart, StepResult::Failed,
                                  ErrorCode::SpawnFailed, 2500ms}),
            R"({"duration_ms":2500,"error_code":"spawn_failed","result":"failed",)"
            R"("step":"daemon_start"})");
  // The "to" value, like "source" in the next check, is in the output although the test does not
  // pass it.
  EXPECT_EQ(props(SpaceSwitched{SpaceVia::HostLink}), R"({"to":"local","via":"host_link"})");
  EXPECT_EQ(props(ProjectAdded{true}), R"({"initialized":true,"source":"app_folder"})");
}

TEST(UsageEvent, EveryKindHasItsName) {
  // Nothing ties this list to the variant, so a kind added later stays unchecked until it gets a
  // row here.
  const std::vector<std::pair<UsageEventKind, std::string>> cases{
      {AppInstalled{}, "app.installed"},
      {AppLaunched{}, "app.launched"},
      {AppHeartbeat{}, "app.heartbeat"},
      {AppQuit{}, "app.quit"},
      {AppFirstRunStep{}, "app.first_run_step"},
      {SignInStarted{}, "auth.sign_in_started"},
      {SignInCompleted{}, "auth.sign_in_completed"},
      {SignInFailed{}, "auth.sign_in_failed"},
      {SignInCancelled{}, "auth.sign_in_cancelled"},
      {SignedOut{}, "auth.signed_out"},
      {CtaClicked{}, "cta.clicked"},
      {SpaceSwitched{}, "app.space_switched"},
      {ProjectAdded{}, "project.added"},
      {LinkOpened{}, "link.opened"},
      {DaemonStartFailed{}, "daemon.start_failed"},
      {DaemonRestarted{}, "daemon.restarted"},
      {UpdateInstalled{}, "update.installed"},
      {UpdateFailed{}, "update.failed"},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(build_usage_event(kind, "run", kNoon).name, name);
  }
}

TEST(UsageEvent, TextPropertiesUseTheirWireTexts) {
  EXPECT_EQ(props(SignInFailed{SignInVia::SignInScreen, ErrorCode::PermissionDenied}),
            R"({"error_code":"permission_denied","via":"sign_in_screen"})");
  EXPECT_EQ(props(SignedOut{SignOutVia::HostLink}), R"({"via":"host_link"})");
  EXPECT_EQ(props(CtaClicked{CtaKind::ManageOnWeb, CtaPlacement::StatusRetry}),
            R"({"cta":"manage_on_web","placement":"status_retry"})");
  EXPECT_EQ(props(LinkOpened{LinkKind::Github}), R"({"link":"github"})");
  EXPECT_EQ(props(DaemonStartFailed{ErrorCode::InvalidResponse}),
            R"({"error_code":"invalid_response"})");
  // An empty error code and an empty duration leave their keys out instead of writing null.
  EXPECT_EQ(props(AppFirstRunStep{FirstRunStep::ProtocolCheck, StepResult::Skipped, {}, {}}),
            R"({"result":"skipped","step":"protocol_check"})");
}

// A value over the limit is dropped, not capped as the durations below are. The cut to
// milliseconds comes before the comparison, so 600000 ms plus 999 µs still passes.
TEST(UsageEvent, ColdStartIsKeptUpToTenMinutes) {
  EXPECT_EQ(props(AppLaunched{LaunchTrigger::User, false, 600000ms}),
            R"({"cold_start_ms":600000,"first_run":false,"trigger":"user"})");
  // Sub-millisecond parts are cut, not rounded.
  EXPECT_EQ(props(AppLaunched{LaunchTrigger::User, false, 600000ms + 999us}),
            R"({"cold_start_ms":600000,"first_run":false,"trigger":"user"})");
  EXPECT_EQ(props(AppLaunched{LaunchTrigger::User, false, 600001ms}),
            R"({"first_run":false,"trigger":"user"})");
  EXPECT_EQ(props(AppLaunched{LaunchTrigger::User, false, std::nullopt}),
            R"({"first_run":false,"trigger":"user"})");
}

// Minutes are cut, so 119 s gives 1, and a negative time gives 0. Two years are capped at 525600
// minutes, which is 365 days, and 30 h at 86400000 ms, which is one day. Duration::max() checks
// that the conversion does not overflow before the cap applies.
TEST(UsageEvent, DurationsAreConvertedAndCapped) {
  struct Case {
    UsageEventKind kind;
    std::string properties;
  };
  const std::vector<Case> cases{
      {AppHeartbeat{59s, 0s}, R"({"focused_minutes":0,"minutes":0})"},
      {AppHeartbeat{60s, 119s}, R"({"focused_minutes":1,"minutes":1})"},
      {AppHeartbeat{2 * 365 * 24h, 365 * 24h}, R"({"focused_minutes":525600,"minutes":525600})"},
      {AppHeartbeat{-5s, 0s}, R"({"focused_minutes":0,"minutes":0})"},
      {AppFirstRunStep{FirstRunStep::Welcome, StepResult::Ok, {}, 30h},
       R"({"duration_ms":86400000,"result":"ok","step":"welcome"})"},
      {AppFirstRunStep{FirstRunStep::Welcome, StepResult::Ok, {}, Duration::max()},
       R"({"duration_ms":86400000,"result":"ok","step":"welcome"})"},
      {SignInCompleted{SignInVia::Retry, 2 * 86400}, R"({"duration_s":86400,"via":"retry"})"},
      {SignInCompleted{SignInVia::DeepLink, 42}, R"({"duration_s":42,"via":"deep_link"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(props(c.kind), c.properties);
}

TEST(UsageEvent, UpdateEventsKeepOnlyVersionShapedTexts) {
  EXPECT_EQ(props(UpdateInstalled{"1.2.3", "1.3.0-beta.1"}),
            R"({"component":"app","from":"1.2.3","to":"1.3.0-beta.1"})");
  // Neither text has the version shape, so both keys are left out while the event itself is still
  // built.
  EXPECT_EQ(props(UpdateInstalled{"v1.2.3", "latest"}), R"({"component":"app"})");
  EXPECT_EQ(props(UpdateFailed{"1.2.3", std::nullopt, ErrorCode::Network}),
            R"({"component":"app","error_code":"network","from":"1.2.3"})");
  EXPECT_EQ(props(UpdateFailed{"1.2.3", "2.0.0", ErrorCode::Timeout}),
            R"({"component":"app","error_code":"timeout","from":"1.2.3","to":"2.0.0"})");
}

TEST(UsageEvent, VersionPropertyFollowsTheSemanticVersionShape) {
  // 99999 is the longest number accepted here; the list below refuses the six digits of 123456. A
  // hyphen inside the prerelease part is allowed.
  const std::vector<std::string> kept{"1.2.3",     "10.0.12-beta.1", "1.2.3-rc.1+build.7",
                                      "99999.0.0", "1.2.3+b",        "1.2.3-a-b"};
  for (const auto& v : kept) EXPECT_EQ(version_property(v), v) << v;
  // Each suffix may have at most 20 characters. The 21-character cases are 27 or 32 bytes long in
  // all, within the total limit, so it is the suffix rule that rejects them.
  const std::vector<std::string> dropped{
      "",
      "1.2",
      "v1.2.3",
      "1.2.3.4",
      "123456.0.0",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-" + std::string(21, 'a'),
      "1.2.3+" + std::string(21, 'a'),
      "1.2.3-rc_1",
      "1..3",
      "1.2.3+a+b",
      "1.2.3-rc.1+" + std::string(20, 'b') + "x",
      "1.2.x",
  };
  for (const auto& v : dropped) EXPECT_EQ(version_property(v), std::nullopt) << v;
  // 32 bytes pass, 33 do not.
  const std::string pre = "1.2.3-" + std::string(20, 'a');  // 26 bytes
  EXPECT_TRUE(version_property(pre + "+abcde"));            // 32 bytes
  // Both suffixes are within their own limit of 20, so only the total length can reject this text.
  EXPECT_FALSE(version_property(pre + "+abcdef"));          // 33 bytes
}

TEST(UsageEvent, TimeStampIsUtcWithTruncatedMilliseconds) {
  EXPECT_EQ(format_occurred_at(kNoon), "2026-12-13T20:56:58.123Z");
  EXPECT_EQ(format_occurred_at(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // Times before the epoch are raised to it, so the stamp never shows a year before 1970.
  EXPECT_EQ(format_occurred_at(system_clock::time_point{} - 1ms), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_occurred_at(system_clock::time_point{} - 100h), "1970-01-01T00:00:00.000Z");
  // Rounding up 999999 µs would carry into the next day; cutting keeps the leap day and .999.
  EXPECT_EQ(format_occurred_at(
                system_clock::time_point(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)) +
                23h + 59min + 59s + 999999us),
            "2024-02-29T23:59:59.999Z");
}

TEST(UsageEvent, IdsAreVersion7AndDifferWithinOneMillisecond) {
  // The fixed 7 is the version digit, and the group starting with 8, 9, a or b holds the variant
  // bits.
  const std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Both events share kind, run and time, so the ids can differ only in the part that does not
  // come from the clock.
  const UsageEvent a = build_usage_event(AppInstalled{}, "run-1", kNoon);
  const UsageEvent b = build_usage_event(AppInstalled{}, "run-1", kNoon);
  EXPECT_TRUE(std::regex_match(a.id, v7)) << a.id;
  EXPECT_TRUE(std::regex_match(b.id, v7)) << b.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.occurred_at, b.occurred_at);
  EXPECT_EQ(a.run_id, "run-1");
  EXPECT_EQ(a.surface, "desktop");
}

TEST(UsageEvent, TextsAreEscapedOnTheWire) {
  // A line feed ends each wire line, so one inside a text must be written as an escape or it would
  // split the event in two.
  UsageEvent event = build_usage_event(AppInstalled{}, "run \"quoted\"\n", kNoon);
  event.id = "id";
  EXPECT_EQ(usage_wire_line(event),
            R"({"id":"id","name":"app.installed","occurredAt":"2026-12-13T20:56:58.123Z",)"
            R"("surface":"desktop","runId":"run \"quoted\"\n","properties":{}})"
            "\n");
}

}  // namespace
}  // namespace tessellon::telemetry

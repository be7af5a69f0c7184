// The tracker against the stand-in tool: what the tool reads on its standard input, and the
// quit flush against a tool that never answers.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <string>
#include <vector>

#include "telemetry/track_sender.hpp"
#include "telemetry/usage_tracker.hpp"
#include "test_support.hpp"
#include "util/logging.hpp"

namespace tessellon::telemetry {
namespace {

using namespace std::chrono_literals;

// 2026-12-13T20:56:58.123Z on the wall clock; the monotonic clock is the real one.
UsageClock fixed_wall_clock() {
  // sys_days counts in UTC, so the time point is the same whatever time zone the machine is in.
  // The 123 ms is there so that the expected lines also show occurredAt keeping its milliseconds.
  const auto noon = std::chrono::system_clock::time_point(
                        std::chrono::sys_days(std::chrono::year(2026) / 12 / 13)) +
                    20h + 56min + 58s + 123ms;
  return UsageClock{[] { return std::chrono::steady_clock::now(); }, [noon] { return noon; }};
}

// Tests queue events in a real tracker, let it run a tool as a separate process, and judge the
// result by the tool's own records, the events left in the queue and the log.
class UsageSenderTest : public testing::StandinFixture {
 protected:
  // The last option, the sender, stays empty, so a hand-over starts a real process. A default
  // Timing keeps the real limits, which the quit flush test depends on.
  std::shared_ptr<UsageTracker> make(Timing timing = {}) {
    TrackerOptions options{timing, fixed_wall_clock(), {}};
    return std::make_shared<UsageTracker>(false, std::move(options));
  }
};

TEST_F(UsageSenderTest, TheToolReadsOneCompactLinePerEventInQueueOrder) {
  scenario(
      {{"desktop track", {{"read_stdin", true}, {"stdout", {{"accepted", 3}, {"rejected", 0}}}}}});
  auto tracker = make();
  tracker->record_usage_event(AppQuit{40min, 12min, false});
  tracker->record_usage_event(
      AppFirstRunStep{FirstRunStep::Register, StepResult::Failed, ErrorCode::Rejected, 2500ms});
  tracker->record_usage_event(DaemonRestarted{});
  // Copied before the hand-over, because sending empties the queue and the expected lines need the
  // ids the tracker generated.
  const auto queued = tracker->queued_events();
  ASSERT_EQ(queued.size(), 3u);
  tracker->set_usage_sink(true, tool());

  EXPECT_EQ(testing::run_task(rt_, tracker->send_usage_events(std::nullopt)), 3u);
  EXPECT_TRUE(tracker->queued_events().empty());

  const auto runs = records();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"], (std::vector<std::string>{"desktop", "track", "--json"}));
  const std::string& run = tracker->run_id();
  // Doubled braces come out of fmt as single ones, and each newline sits in an ordinary literal
  // because a raw string would keep the backslash. Property names are in alphabetical order, not
  // in the order of the event's fields: AppQuit{40min, 12min, false} gives focused_minutes 12
  // before minutes 40. An event without properties still carries an empty object.
  const std::string expected =
      fmt::format(R"({{"id":"{}","name":"app.quit","occurredAt":"2026-12-13T20:56:58.123Z",)"
                  R"("surface":"desktop","runId":"{}","properties":{{"focused_minutes":12,)"
                  R"("minutes":40,"stop_service":false}}}})"
                  "\n",
                  queued[0].id, run) +
      fmt::format(R"({{"id":"{}","name":"app.first_run_step",)"
                  R"("occurredAt":"2026-12-13T20:56:58.123Z","surface":"desktop","runId":"{}",)"
                  R"("properties":{{"duration_ms":2500,"error_code":"rejected",)"
                  R"("result":"failed","step":"register"}}}})"
                  "\n",
                  queued[1].id, run) +
      fmt::format(R"({{"id":"{}","name":"daemon.restarted",)"
                  R"("occurredAt":"2026-12-13T20:56:58.123Z","surface":"desktop","runId":"{}",)"
                  R"("properties":{{}}}})"
                  "\n",
                  queued[2].id, run);
  EXPECT_EQ(runs[0]["stdin"], expected);
}

// A tool that did not start has read nothing, so the events can be offered again without being
// counted twice.
TEST_F(UsageSenderTest, AToolThatCannotStartKeepsTheEventsForTheNextPass) {
  auto tracker = make();
  for (int i = 0; i < 5; ++i) tracker->record_usage_event(LinkOpened{LinkKind::Docs});
  const std::string missing = (dir_ / "no-such-tool").string();
  tracker->set_usage_sink(true, cli::CliTool{missing, {}, {}, {}});
  // The capture has to exist before the hand-over to see its lines. The pattern gives logger name,
  // level and message, so the checks cover all three.
  testing::LogCapture logs("%n %l: %v");
  EXPECT_EQ(testing::run_task(rt_, tracker->send_usage_events(std::nullopt)), 0u);
  EXPECT_EQ(tracker->queued_events().size(), 5u);
  EXPECT_TRUE(logs.contains(fmt::format(
      "tessellon_desktop_lib::telemetry warning: could not hand usage events to the CLI: Could "
      "not run {}: No such file or directory.",
      missing)));
}

TEST_F(UsageSenderTest, AFailingToolLosesTheBatchWithItsOwnWords) {
  // The tool does start here, reports an error as JSON on its output and exits with 1. The tracker
  // logs the error's message and drops the batch instead of offering it again.
  scenario(
      {{"desktop track",
        {{"stdout", {{"error", {{"code", "TRACK_BROKEN"}, {"message", "the store is locked"}}}}},
         {"exit", 1}}}});
  auto tracker = make();
  for (int i = 0; i < 40; ++i) tracker->record_usage_event(LinkOpened{LinkKind::Changelog});
  tracker->set_usage_sink(true, tool());
  testing::LogCapture logs("%n %l: %v");
  EXPECT_EQ(testing::run_task(rt_, tracker->send_usage_events(std::nullopt)), 0u);
  EXPECT_TRUE(tracker->queued_events().empty());
  EXPECT_TRUE(logs.contains(
      "tessellon_desktop_lib::telemetry warning: `desktop track` failed; dropped 40 usage "
      "event(s): the store is locked"));
}

// Real time: the quit flush gives up on a tool that never answers at its own 2 s limit, before the
// tool run's limit (10 s) would end it. Its reason says which: only the flush's deadline logs it.
TEST_F(UsageSenderTest, TheQuitFlushGivesUpOnAHangingToolAfterTwoSeconds) {
  scenario({{"desktop track", {{"hang", true}}}});
  auto tracker = make();  // the real limits
  EXPECT_EQ(tracker->timing().flush_limit, 2s);
  // The queue holds 200 events, so of these 300 the oldest 100 are gone before the flush begins.
  for (int i = 0; i < 300; ++i) tracker->record_usage_event(SignInStarted{SignInVia::AppMenu});
  // Undecided: the flush runs the tool it finds.
  std::function<std::optional<cli::CliTool>()> find = [this] {
    return pick_fallback_tool(FallbackCandidates{tool(), {}, {}, std::string("/usr/bin:/bin")});
  };
  testing::LogCapture logs("%n %l: %v");
  const auto started = std::chrono::steady_clock::now();
  testing::run_task(rt_, flush_usage_events(tracker, find));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_GE(took, 2s);
  EXPECT_TRUE(logs.contains(
      "tessellon_desktop_lib::shell::tracking info: quit before every usage event was handed "
      "over"));
  // One run shows that the flush stopped at its limit and did not go on to the second batch.
  const auto runs = records();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["env"]["PATH"], "/usr/bin:/bin");
  EXPECT_TRUE(testing::process_gone(runs[0]["pid"].get<pid_t>())) << "the hanging tool is ended";
  // 300 recorded, 200 kept by the queue, 100 taken out for the run that hung: 100 are left.
  EXPECT_EQ(tracker->queued_events().size(), 100u) << "only the batch in flight is lost";
}

TEST(FallbackTool, TheOverrideComesFirstThenTheSeedThenAnExistingManagedInstall) {
  testing::TempDir dir;
  const auto managed = dir / "current-tessellon";
  const cli::CliTool override_tool{"/dev/tessellon", {"--profile", "dev"}, {}, {}};
  const std::string login = "/home/me/bin:/usr/bin";

  // The override keeps its own arguments but takes the login path, since it brings none itself.
  auto picked = pick_fallback_tool({override_tool, dir / "seed", managed, login});
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (cli::CliTool{"/dev/tessellon", {"--profile", "dev"}, login, {}}));

  // The seed wins although no file was written there, so it is taken without a look at the disk.
  // Without a login path the tool's path stays unset.
  picked = pick_fallback_tool({std::nullopt, dir / "seed", managed, std::nullopt});
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (cli::CliTool{(dir / "seed").string(), {}, std::nullopt, {}}));

  EXPECT_FALSE(pick_fallback_tool({std::nullopt, std::nullopt, managed, login}))
      << "nothing installed at the managed path";
  // Until now the managed path named no file and was passed over; creating it is what changes the
  // answer.
  testing::write_file(managed, "#!/bin/sh\n");
  picked = pick_fallback_tool({std::nullopt, std::nullopt, managed, login});
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, (cli::CliTool{managed.string(), {}, login, {}}));

  EXPECT_FALSE(pick_fallback_tool({}));
}

}  // namespace
}  // namespace tessellon::telemetry

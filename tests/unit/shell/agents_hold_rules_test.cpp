// The agents hold's decisions and the agents window's rules, without tools or windows.
#include <gtest/gtest.h>

#include "shell/agents/agents_window_rules.hpp"
#include "shell/agents/hold_machine.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

const AgentsHold kRestart = agents_hold::Restart{"2.0.0"};
// A Finish hold names the installed version first and the one the service still runs second.
const AgentsHold kFinish = agents_hold::Finish{"2.0.0", "1.0.0"};

// Builds a tool answer in which only the version and the number of agents matter; the ids are
// "a0", "a1" and so on.
cli::DesktopAgents answer(std::optional<std::string> version, std::size_t running) {
  cli::DesktopAgents a;
  a.daemon_version = std::move(version);
  for (std::size_t i = 0; i < running; ++i) {
    a.running.push_back({"a" + std::to_string(i), "Agent", "t", {}, {}, {}, {}});
  }
  return a;
}

// A Restart hold looks only at whether agents run. A Finish hold asks first whether the service is
// still older than its target: if not, it is finished even with 3 agents running. An older service
// waits for its agents and needs replacing once there are none, and a missing version is reported
// as unknown only when no agent runs.
TEST(HoldRules, Verdicts) {
  struct Case {
    AgentsHold hold;
    std::optional<std::string> version;
    std::size_t running;
    HoldProgress verdict;
  };
  const std::vector<Case> cases{
      {kRestart, "1.0.0", 2, HoldProgress::StillRunning},
      {kRestart, std::nullopt, 0, HoldProgress::Finished},
      {kFinish, std::nullopt, 0, HoldProgress::VersionUnknown},
      {kFinish, std::nullopt, 1, HoldProgress::StillRunning},
      {kFinish, "1.0.0", 0, HoldProgress::NeedsReplace},
      {kFinish, "1.0.0", 1, HoldProgress::StillRunning},
      {kFinish, "2.0.0", 3, HoldProgress::Finished},  // caught up, agents or not
      {kFinish, "2.1.0", 0, HoldProgress::Finished},
      {kFinish, "0.0.0", 0, HoldProgress::Finished},  // a development build is never older
      {kFinish, "dev", 0, HoldProgress::Finished},    // a version that does not compare
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hold_verdict(c.hold, answer(c.version, c.running)), c.verdict)
        << c.hold.index() << " " << c.version.value_or("none") << " " << c.running;
  }
}

TEST(HoldRules, VersionIsOlder) {
  EXPECT_TRUE(version_is_older("1.0.0", "2.0.0"));
  EXPECT_TRUE(version_is_older("2.0.0-rc.1", "2.0.0"));
  EXPECT_TRUE(version_is_older("2.0.0+b1", "2.0.0+b2"));  // build metadata counts here
  EXPECT_FALSE(version_is_older("2.0.0", "2.0.0"));
  EXPECT_FALSE(version_is_older("0.0.0", "2.0.0"));
  EXPECT_FALSE(version_is_older("1.0.0", "0.0.0"));
  EXPECT_TRUE(version_is_older("0.0.0-dev", "2.0.0"));  // not exactly 0.0.0
  EXPECT_FALSE(version_is_older("v1.0.0", "2.0.0"));
}

TEST(HoldRules, StillRunningMessage) {
  EXPECT_EQ(still_running_message(0), "The agents could not be stopped. Nothing was restarted.");
  EXPECT_EQ(still_running_message(1), "1 agent is still running. Nothing was restarted.");
  EXPECT_EQ(still_running_message(4), "4 agents are still running. Nothing was restarted.");
}

// The rows sit on both sides of each limit, and the limit itself belongs to the slower pace: a
// window open for 29 s is polled every 2 s, at 30 s every 10 s. Without a window the age of the
// hold decides while a notice shows, with steps at 60 s and 300 s.
TEST(HoldRules, PollIntervals) {
  const HoldTiming t;
  // Well past the clock's zero, so that subtracting up to 300 s stays positive.
  const MonoTime now = MonoTime{} + 1000s;
  struct Case {
    bool window;
    std::optional<Duration> window_for;
    bool stop_pending;
    bool notice;
    Duration age;
    Duration interval;
  };
  const std::vector<Case> cases{
      {true, 0s, false, false, 0s, 2s},       {true, 29s, false, true, 0s, 2s},
      {true, 30s, false, false, 0s, 10s},     {true, 30s, true, false, 0s, 2s},
      {false, std::nullopt, true, true, 0s, 10s},  // a pending stop counts only with the window
      {false, std::nullopt, false, true, 59s, 10s}, {false, std::nullopt, false, true, 60s, 30s},
      {false, std::nullopt, false, true, 299s, 30s}, {false, std::nullopt, false, true, 300s, 60s},
      {false, std::nullopt, false, false, 0s, 60s},
  };
  for (const auto& c : cases) {
    PaceFacts facts{.window_present = c.window,
                    .stop_pending = c.stop_pending,
                    .notice_on_screen = c.notice,
                    .hold_since = now - c.age};
    if (c.window_for) facts.window_open_since = now - *c.window_for;
    EXPECT_EQ(hold_poll_interval(facts, now, t), c.interval)
        << c.window << " " << c.stop_pending << " " << c.notice << " " << c.age.count();
  }
  // A stop counts as pending for less than 30 s after the last request, and only while some agent
  // is marked as stopping.
  EXPECT_TRUE(stop_is_pending(true, now - 29s, now, t));
  EXPECT_FALSE(stop_is_pending(true, now - 30s, now, t));
  EXPECT_FALSE(stop_is_pending(false, now, now, t));
}

// The loop's passes, with the default periods and a clock the test moves.
struct LoopTest : ::testing::Test {
  MonoTime t0 = MonoTime{} + 1000s;
  HoldLoopMachine loop{t0, HoldTiming{}};
  LoopStep look(MonoTime now, bool window, std::optional<AgentsHold> hold = kRestart) {
    return loop.look({.now = now, .window_present = window, .live_hold = std::move(hold)});
  }
};

// A step that is not a wait gives -1 s, which equals no expected wait, so the comparison fails
// with a readable value.
Duration waits(const LoopStep& step) {
  const auto* wait = std::get_if<loop_step::Wait>(&step);
  return wait ? wait->for_ : Duration(-1s);
}

// The time left is the interval minus the time since the last pass. After the pass at t0+30 s the
// window closes, so at t0+31 s the 60 s pace leaves 59 s.
TEST_F(LoopTest, ARestartHoldWithItsWindowPollsEveryTwoSecondsThenEveryTen) {
  EXPECT_EQ(waits(look(t0, true)), 2s);
  ASSERT_TRUE(std::holds_alternative<loop_step::Poll>(look(t0 + 2s, true)));
  EXPECT_EQ(loop.polled({.now = t0 + 2s, .answered = true, .agents_running = true}),
            PollStep::Advance);
  loop.advanced(t0 + 2s);
  EXPECT_EQ(waits(look(t0 + 2s, true)), 2s);
  // Past its first 30 s the window is polled every 10 s.
  loop.advanced(t0 + 30s);
  EXPECT_EQ(waits(look(t0 + 30s, true)), 10s);
  // Closed and opened again: fast again.
  EXPECT_EQ(waits(look(t0 + 31s, false)), Duration(59s));
  // The reopened window starts a new count, so the pace is 2 s again; the last pass was 3 s ago,
  // and a poll is due.
  EXPECT_TRUE(std::holds_alternative<loop_step::Poll>(look(t0 + 33s, true)));
  // Without a live hold the loop ends, whatever the pace says.
  EXPECT_TRUE(std::holds_alternative<loop_step::End>(look(t0 + 51s, true, std::nullopt)));
}

TEST_F(LoopTest, AWakeUpAfterAPollWaitsForTheRestOfTheInterval) {
  // Marks the window as open from t0, so at t0+40 s it is already on the 10 s pace.
  look(t0, true);
  loop.advanced(t0 + 40s);
  EXPECT_EQ(waits(look(t0 + 40s, true)), 10s);
  HoldLoopMachine::Look stop{.now = t0 + 40500ms,
                             .window_present = true,
                             .live_hold = kRestart,
                             .some_stopping = true,
                             .last_stop_at = t0 + 40500ms};
  // The fresh stop brings the pace back to 2 s, of which 0.5 s has passed since t0+40 s.
  EXPECT_EQ(waits(loop.look(stop)), Duration(1500ms));
  stop.stopping_all = true;
  stop.now = t0 + 45s;
  EXPECT_EQ(waits(loop.look(stop)), 2s);  // a stop-all polls for itself
}

// The silence is counted from the first silent poll, at t0+60 s, not from the start of the hold:
// 59 s later it is still a skip, 60 s later a lapse. The answer at t0+90 s names no version and so
// does not restart the count.
TEST_F(LoopTest, AFinishHoldLapsesAfterSixtySecondsOfSilence) {
  look(t0, false, kFinish);
  EXPECT_EQ(loop.polled({.now = t0 + 60s, .answered = false}), PollStep::Skip);
  EXPECT_EQ(loop.polled({.now = t0 + 90s, .answered = true}), PollStep::Advance);  // silent too
  EXPECT_EQ(loop.polled({.now = t0 + 119s, .answered = false}), PollStep::Skip);
  EXPECT_EQ(loop.polled({.now = t0 + 120s, .answered = false}), PollStep::Lapse);
  // An answer with a version breaks the silence.
  EXPECT_EQ(loop.polled({.now = t0 + 130s, .answered = true, .version_known = true}),
            PollStep::Advance);
  EXPECT_EQ(loop.polled({.now = t0 + 189s, .answered = false}), PollStep::Skip);
  // A new hold starts its own count.
  look(t0 + 190s, false, agents_hold::Finish{"3.0.0", "1.0.0"});
  EXPECT_EQ(loop.polled({.now = t0 + 240s, .answered = false}), PollStep::Skip);
  // The hold changed while the poll was under way, so its result is dropped.
  EXPECT_EQ(loop.polled({.now = t0 + 241s, .same_hold = false}), PollStep::Drop);
}

// 99 s of silence would have ended a Finish hold; a Restart hold just skips the pass.
TEST_F(LoopTest, ARestartHoldNeverLapsesForSilence) {
  look(t0, true);
  EXPECT_EQ(loop.polled({.now = t0 + 1s, .answered = false}), PollStep::Skip);
  EXPECT_EQ(loop.polled({.now = t0 + 100s, .answered = false}), PollStep::Skip);
}

// Attempts are 30 s apart and there are at most three. The third gets its 30 s as well before the
// hold lapses, so a slow replacement still has time to show.
TEST(HoldRules, ReplacementAttempts) {
  const HoldTiming t;
  const MonoTime now = MonoTime{} + 1000s;
  EXPECT_EQ(replace_step({}, now, t), ReplaceStep::Replace);
  EXPECT_EQ(replace_step({1, now - 29s}, now, t), ReplaceStep::NotYet);
  EXPECT_EQ(replace_step({2, now - 30s}, now, t), ReplaceStep::Replace);
  EXPECT_EQ(replace_step({3, now - 29s}, now, t), ReplaceStep::NotYet);
  EXPECT_EQ(replace_step({3, now - 30s}, now, t), ReplaceStep::Lapse);
}

// A row takes 44, a group 30 and the rest of the window 268: 3 * 44 + 2 * 30 + 268 = 460. Open
// terminals add one line of 30 however many they are, and an empty list is as tall as one row, 44
// + 268 = 312.
TEST(AgentsWindowRules, HeightFromItsRows) {
  EXPECT_EQ(agents_window_height(3, 2, 0), 460);
  EXPECT_EQ(agents_window_height(3, 2, 1), 490);
  EXPECT_EQ(agents_window_height(8, 3, 0), 560);  // 710 at most 560
  EXPECT_EQ(agents_window_height(0, 0, 0), 312);
  EXPECT_EQ(agents_window_height(0, 0, 2), 342);
}

TEST(AgentsWindowRules, CentredOverMain) {
  // Half the spare room goes on each side: 100 + (1280 - 520) / 2 = 480 and 50 + (800 - 460) / 2 =
  // 220.
  EXPECT_EQ(agents_window_rect({100, 50, 1280, 800}, 460), (WindowRect{480, 220, 520, 460}));
  // A main window smaller than this one leaves no spare room, so the offset stops at zero and both
  // share a corner.
  EXPECT_EQ(agents_window_rect({100, 50, 400, 300}, 460), (WindowRect{100, 50, 520, 460}));
}

// The app's scheme is not enough, as the host has to match too, and pages of the local service are
// turned away like any other site.
TEST(AgentsWindowRules, LoadsOnlyTheAppsOwnPages) {
  EXPECT_TRUE(agents_window_may_load("tessellon-app://localhost/index.html#/agents"));
  EXPECT_FALSE(agents_window_may_load("http://127.0.0.1:4100/"));
  EXPECT_FALSE(agents_window_may_load("https://example.com/"));
  EXPECT_FALSE(agents_window_may_load("tessellon-app://other/index.html"));
}

}  // namespace
}  // namespace tessellon::shell

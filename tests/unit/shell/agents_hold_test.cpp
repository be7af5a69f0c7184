// The agents hold, its loop, the agents window and its stops, against the stand-in tool.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_agents_windows.hpp"
#include "fake_notice_host.hpp"
#include "shell/agents/agents_commands.hpp"
#include "shell/agents/agents_desk.hpp"
#include "shell/agents/agents_hold.hpp"
#include "shell/navigation/agents_peer.hpp"
#include "shell/notice/notice.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;

json agents(std::optional<std::string> version, std::vector<std::string> ids) {
  json out = json::object();
  if (version) out["daemonVersion"] = *version;
  json running = json::array();
  for (const auto& id : ids) {
    running.push_back({{"id", id}, {"label", "Agent " + id}, {"startedAt", "2026-12-14T10:00:00Z"}});
  }
  out["running"] = running;
  return out;
}

// Dereferences the result unchecked, so the JSON has to be a listing that can be read, as agents()
// builds it.
cli::DesktopAgents read_agents(const json& j) {
  return *util::read<cli::DesktopAgents>(j);
}

json started(const std::string& version) {
  return {{"url", "http://127.0.0.1:4100"}, {"port", 4100},        {"pid", 77},
          {"version", version},             {"outcome", "attached"}};
}

// Answers in turn, the last one again and again.
json turns(std::vector<json> stdouts) {
  json list = json::array();
  for (auto& out : stdouts) list.push_back({{"stdout", std::move(out)}});
  return list;
}

// The poll periods shrink to 20 ms so that a hold runs its whole course within a test. The other
// two keep their order: the gap between replacements spans about three polls and the lapse about
// ten, so there is still something to wait through.
HoldTiming fast_timing() {
  HoldTiming t;
  t.window_fast = t.window_steady = 20ms;
  t.notice_early = t.notice_middle = t.notice_late = t.unseen = 20ms;
  t.silent_lapse = 200ms;
  t.replace_gap = 60ms;
  t.stop_all_gap = 20ms;
  return t;
}

class AgentsHoldTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready;
    h.shell->notice_desk.set(NoticeDesk::create(notices));
    // The desk receives the timing here, so a derived fixture that wants other periods sets them
    // before it calls this SetUp.
    h.shell->agents_desk.set(std::make_shared<AgentsDesk>(AgentsDesk{windows, timing}));
    *h.shell->cli.write() = tool();
  }

  // Runs the shell's tasks until `done` holds; false after 10 s.
  template <class F>
  bool run_until(F done) {
    // The deadline only ends a failing test. Tests hold no state lock across this call, since the
    // conditions and the shell's tasks take it themselves.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A context that ran out of work stays stopped, and run_for would then return at once
      // without running anything queued since.
      h.io.restart();
      h.io.run_for(5ms);
    }
    return true;
  }
  // Looks at the loop's flag too, because the hold can be cleared while the loop is still on its
  // way out.
  bool hold_ended() {
    auto m = lock_shell_state(*h.shell);
    return !m->agents_hold && !m->hold_loop_running;
  }
  std::size_t calls(const std::string& verb) {
    std::size_t n = 0;
    for (const auto& r : records()) n += r["verb"] == verb;
    return n;
  }
  // Returned by value, so the lock is let go before the caller looks at the notice.
  std::optional<Notice> notice() { return lock_shell_state(*h.shell)->current_notice; }

  HoldTiming timing = fast_timing();
  testing::ShellHarness h;
  std::shared_ptr<testing::FakeNoticeHost> notices = std::make_shared<testing::FakeNoticeHost>();
  std::shared_ptr<testing::FakeAgentsWindows> windows =
      std::make_shared<testing::FakeAgentsWindows>();
};

TEST_F(AgentsHoldTest, ARestartHoldWaitsWhileAgentsRunAndEndsWhenTheyAreGone) {
  // One answer per poll: two agents, then one, then none, and the third ends the hold.
  scenario({{"desktop agents --json",
             turns({agents("1.0.0", {"a", "b"}), agents("1.0.0", {"a"}), agents("1.0.0", {})})}});
  testing::LogCapture log;
  // A restart hold waits on a downloaded build.
  lock_shell_state(*h.shell)->update_status = update_status::Ready{"2.0.0"};
  // The first list is handed in, not polled, so the window and the notice are right before the
  // loop has asked anything.
  start_agents_hold(h.shell, agents_hold::Restart{"2.0.0"}, read_agents(agents("1.0.0", {"a", "b"})));
  // The window opens at once, over `main`, as tall as two rows in one group.
  ASSERT_EQ(windows->created, 1);
  // 386 is two rows, one group and the fixed part: 2 * 44 + 30 + 268. Centred, y comes to 50 + 207
  // = 257.
  EXPECT_EQ(*windows->window, (WindowRect{480, 50 + (800 - 386) / 2.0, 520, 386}));
  EXPECT_EQ(notice()->title, "Update waiting for 2 agents");

  ASSERT_TRUE(run_until([&] { return hold_ended(); }));
  // Asking stops with the answer that lists no agent.
  EXPECT_EQ(calls("desktop agents --json"), 3u);
  EXPECT_TRUE(log.contains("info: no agent runs any more: Tessellon 2.0.0 may restart"));
  auto m = lock_shell_state(*h.shell);
  // The window keeps its hold, now with no agent, until it is closed.
  EXPECT_EQ(m->agents_window_hold, AgentsHold(agents_hold::Restart{"2.0.0"}));
  EXPECT_TRUE(m->running_agents.empty());
  EXPECT_TRUE(windows->window);
}

TEST_F(AgentsHoldTest, AFinishHoldAsksTheServiceToCatchUpAtMostThreeTimes) {
  // Both replies stay at 1.0.0, so an attempt succeeds as a command but does not move the service
  // forward.
  scenario({{"desktop agents --json", {{"stdout", agents("1.0.0", {})}}},
            {"daemon start", {{"stdout", started("1.0.0")}}}});
  testing::LogCapture log;
  start_agents_hold(h.shell, agents_hold::Finish{"2.0.0", "1.0.0"},
                    read_agents(agents("1.0.0", {"a"})));
  EXPECT_EQ(windows->created, 0);  // a Finish hold shows only its notice
  EXPECT_EQ(notice()->title, "Finish updating");
  ASSERT_TRUE(run_until([&] { return hold_ended(); }));
  // Polls go on every 20 ms, but attempts keep the 60 ms gap; after the third has had its gap too,
  // the hold lapses.
  EXPECT_EQ(calls("daemon start"), 3u);
  EXPECT_TRUE(log.contains(
      "warning: the local service could not be replaced: the hold for its update lapses"));
  EXPECT_TRUE(
      log.contains("info: the local service was asked to catch up: it runs 1.0.0"));
}

TEST_F(AgentsHoldTest, AFinishHoldEndsWhenTheServiceCatchesUp) {
  // The first poll finds an old service with no agents and leads to a replacement; the second sees
  // 2.0.0 and finishes the hold.
  scenario({{"desktop agents --json", turns({agents("1.0.0", {}), agents("2.0.0", {})})},
            {"daemon start", {{"stdout", started("2.0.0")}}}});
  testing::LogCapture log;
  start_agents_hold(h.shell, agents_hold::Finish{"2.0.0", "1.0.0"},
                    read_agents(agents("1.0.0", {"a"})));
  ASSERT_TRUE(run_until([&] { return hold_ended(); }));
  EXPECT_EQ(calls("daemon start"), 1u);
  EXPECT_TRUE(log.contains("info: the local service caught up with Tessellon 2.0.0"));
  EXPECT_EQ(notice()->title, "Tessellon updated");
  EXPECT_EQ(lock_shell_state(*h.shell)->service_running_version, "2.0.0");
}

TEST_F(AgentsHoldTest, AFinishHoldLapsesWhenTheToolStopsAnswering) {
  // The listing fails on every poll, so the silence adds up to the 200 ms lapse.
  scenario({{"desktop agents --json", {{"stderr", "gone\n"}, {"exit", 1}}}});
  testing::LogCapture log;
  start_agents_hold(h.shell, agents_hold::Finish{"2.0.0", "1.0.0"},
                    read_agents(agents("1.0.0", {"a"})));
  ASSERT_TRUE(run_until([&] { return hold_ended(); }));
  EXPECT_TRUE(log.contains("info: no local service answers: the hold for its agents lapses"));
  // A replacement needs an answer that shows an old version without agents, and none came.
  EXPECT_EQ(calls("daemon start"), 0u);
  EXPECT_FALSE(notice());  // the hold's notice went with it
}

TEST_F(AgentsHoldTest, TheSameHoldAgainKeepsTheWindowsStateAnotherResetsIt) {
  // The tool does not answer, so no poll can change the state set by hand between the starts.
  scenario({{"desktop agents --json", {{"hang", true}}}});
  const AgentsHold hold = agents_hold::Restart{"2.0.0"};
  start_agents_hold(h.shell, hold, read_agents(agents("1.0.0", {"a", "b"})));
  {
    auto m = lock_shell_state(*h.shell);
    // Stands for what a failed stop leaves behind, so that the starts below show whether it is
    // kept or wiped.
    m->agent_states["a"] = AgentState::Failed;
    m->agents_error = "1 agent is still running. Nothing was restarted.";
    m->unstopped_agent_ids = {"a"};
    m->service_replace_attempts.count = 2;
  }
  // The same kind and the same version make it the same hold, so failed agents, the error and the
  // attempt count carry over.
  start_agents_hold(h.shell, hold, read_agents(agents("1.0.0", {"a", "b"})));
  {
    auto m = lock_shell_state(*h.shell);
    EXPECT_EQ(m->agent_states.at("a"), AgentState::Failed);
    EXPECT_TRUE(m->agents_error);
    EXPECT_EQ(m->service_replace_attempts.count, 2u);
  }
  // Only the version differs, which is enough to make it a new hold that begins with a clean
  // state.
  start_agents_hold(h.shell, agents_hold::Restart{"2.0.1"}, read_agents(agents("1.0.0", {"a"})));
  auto m = lock_shell_state(*h.shell);
  EXPECT_TRUE(m->agent_states.empty());
  EXPECT_FALSE(m->agents_error);
  EXPECT_EQ(m->service_replace_attempts.count, 0u);
  // Without a live hold the loop has nothing left to poll for and ends at its next pass.
  m->agents_hold.reset();
}

TEST_F(AgentsHoldTest, StoringAnAnswerPrunesWhatEnded) {
  // Pruning works on a plain model, without the shell, its lock or a window.
  ShellModel m;
  m.agent_states = {{"a", AgentState::Stopping}, {"gone", AgentState::Failed}};
  m.agents_error = "2 agents are still running. Nothing was restarted.";
  m.unstopped_agent_ids = {"a", "gone"};
  m.confirming_all = true;
  store_running_agents(m, read_agents(agents("1.2.0", {"a", "b"})));
  EXPECT_EQ(m.agent_states.size(), 1u);
  // The message is made again from the unstopped agents that still run: "gone" has left, "a"
  // remains, and "b" was not on that list, so 2 becomes 1.
  EXPECT_EQ(m.agents_error, "1 agent is still running. Nothing was restarted.");
  EXPECT_TRUE(m.confirming_all);
  EXPECT_EQ(m.service_running_version, "1.2.0");
  // With no agent left, the error and the open question about stopping all go away. The answer
  // names no version, so the last known one, 1.2.0, is kept.
  store_running_agents(m, read_agents(agents(std::nullopt, {})));
  EXPECT_FALSE(m.agents_error);
  EXPECT_FALSE(m.confirming_all);
  EXPECT_EQ(m.service_running_version, "1.2.0");
}

TEST_F(AgentsHoldTest, TheWindowOpensOnceThenIsFocusedAndClosingForgetsItsState) {
  scenario({{"desktop agents --json", {{"hang", true}}}});
  // Written into the model directly, so neither the loop nor a window is started and
  // open_agents_window is tested by itself.
  lock_shell_state(*h.shell)->agents_hold = agents_hold::Finish{"2.0.0", "1.0.0"};
  lock_shell_state(*h.shell)->running_agents =
      read_agents(agents("1.0.0", {"a", "b", "c"})).running;
  lock_shell_state(*h.shell)->open_terminals = 1;
  windows->main.reset();  // `main`'s rectangle cannot be read: centred on the screen
  open_agents_window(h.shell);
  ASSERT_EQ(windows->created, 1);
  // The position is -1 where no place over the main window can be worked out. The height is three
  // rows, one group, the fixed part and the line for open terminals, 460 in all.
  EXPECT_EQ(*windows->window, (WindowRect{-1, -1, 520, 3 * 44 + 30 + 268 + 30}));
  // Opened for a Finish hold, its notice takes the short form.
  EXPECT_EQ(notice()->title, "Update waiting for 3 agents");
  // Set so that the second open would show if it started the window's state over.
  lock_shell_state(*h.shell)->confirming_all = true;
  open_agents_window(h.shell);
  EXPECT_EQ(windows->created, 1);
  EXPECT_EQ(windows->focused, 1);
  EXPECT_TRUE(lock_shell_state(*h.shell)->confirming_all);

  // Closing forgets the window's own hold and the pending confirmation, but keeps the mark that it
  // was opened once.
  close_agents_window(*h.shell);
  EXPECT_FALSE(windows->window);
  auto m = lock_shell_state(*h.shell);
  EXPECT_FALSE(m->agents_window_hold);
  EXPECT_FALSE(m->confirming_all);
  EXPECT_TRUE(m->agents_window_opened);
  EXPECT_TRUE(m->agents_hold);  // the live hold is not the window's to end
  m->agents_hold.reset();
}

TEST_F(AgentsHoldTest, NoWindowWithoutMain) {
  lock_shell_state(*h.shell)->agents_hold = agents_hold::Restart{"2.0.0"};
  windows->has_main = false;
  open_agents_window(h.shell);
  EXPECT_EQ(windows->created, 0);
  // The hold is noted for the window although none could be created.
  EXPECT_TRUE(lock_shell_state(*h.shell)->agents_window_hold);
  lock_shell_state(*h.shell)->agents_hold.reset();
}


// Stops: the loop is kept slow so that only the stops ask the tool.
class AgentStopsTest : public AgentsHoldTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which passes the timing to the desk. With the loop's next poll 60
    // s away, the calls counted in these tests come from the stops.
    timing.window_fast = timing.window_steady = 60s;
    AgentsHoldTest::SetUp();
  }
  void start(AgentsHold hold, std::vector<std::string> ids) {
    start_agents_hold(h.shell, std::move(hold), read_agents(agents("1.0.0", std::move(ids))));
  }
  // Clears the hold for tests that end while it is still live.
  void finish() { lock_shell_state(*h.shell)->agents_hold.reset(); }
};

TEST_F(AgentStopsTest, StopAllInTwoClicksDrainsTheAgentsAndRestarts) {
  // The stop is accepted for both agents, but the listings show them leaving one at a time, so the
  // stop-all has to keep asking.
  scenario({{"desktop agents stop", {{"stdout", json{{"stopped", json::array({"a", "b"})}}}}},
            {"desktop agents --json",
             turns({agents("1.0.0", {"a", "b"}), agents("1.0.0", {"b"}), agents("1.0.0", {})})}});
  lock_shell_state(*h.shell)->downloaded_update = DownloadedUpdate{{"2.0.0"}, nullptr};
  ::unsetenv("APPIMAGE");
  start(agents_hold::Restart{"2.0.0"}, {"a", "b"});
  testing::LogCapture log;
  // The first click only asks for confirmation and does not reach the tool.
  stop_all_agents(h.shell);
  EXPECT_TRUE(lock_shell_state(*h.shell)->confirming_all);
  EXPECT_EQ(calls("desktop agents stop"), 0u);
  stop_all_agents(h.shell);
  {
    auto m = lock_shell_state(*h.shell);
    EXPECT_TRUE(m->stopping_all);
    EXPECT_FALSE(m->confirming_all);
    // The agents are marked within the second click, before run_until lets a task run.
    EXPECT_EQ(m->agent_states.at("b"), AgentState::Stopping);
  }
  ASSERT_TRUE(run_until([&] { return !lock_shell_state(*h.shell)->stopping_all; }));
  EXPECT_TRUE(log.contains("info: stop all: 2 stops taken, 0 not"));
  EXPECT_TRUE(log.contains("info: no agent runs any more: restarting into Tessellon 2.0.0"));
  // The stop-all lists the agents itself, 20 ms apart, until the third answer is empty.
  EXPECT_EQ(calls("desktop agents --json"), 3u);
  // The stop is the first record because it goes out before any listing, and --all takes the place
  // of single ids.
  const auto stop = records().front();
  EXPECT_EQ(stop["args"], json({"desktop", "agents", "stop", "--json", "--all"}));
  // No build file to install: the window closes and the status stays.
  EXPECT_TRUE(log.contains("error: could not install Tessellon 2.0.0: This build can’t update "
                           "itself. Download the latest from tessellon.dev."));
  auto m = lock_shell_state(*h.shell);
  EXPECT_FALSE(m->downloaded_update);
  EXPECT_FALSE(std::holds_alternative<update_status::DownloadFailed>(m->update_status));
  EXPECT_FALSE(m->agents_hold);
  EXPECT_FALSE(m->agents_window_hold);
  EXPECT_FALSE(windows->window);
}

// The tool names "b" as failed and goes on listing both agents, so one listing is enough to know
// that waiting is of no use.
TEST_F(AgentStopsTest, StopAllGivesUpOnAnAgentTheToolCouldNotStop) {
  scenario({{"desktop agents stop", {{"stdout", json{{"stopped", json::array({"a"})}, {"failed", json::array({"b"})}}}}},
            {"desktop agents --json", {{"stdout", agents("1.0.0", {"a", "b"})}}}});
  start(agents_hold::Restart{"2.0.0"}, {"a", "b"});
  stop_all_agents(h.shell);
  stop_all_agents(h.shell);
  ASSERT_TRUE(run_until([&] { return !lock_shell_state(*h.shell)->stopping_all; }));
  EXPECT_EQ(calls("desktop agents --json"), 1u);  // no waiting for an agent that stays
  auto m = lock_shell_state(*h.shell);
  // Its stop was accepted, so it stays Stopping although it is still listed. Only "b" counts as
  // unstopped, hence "1 agent" in the message.
  EXPECT_EQ(m->agent_states.at("a"), AgentState::Stopping);
  EXPECT_EQ(m->agent_states.at("b"), AgentState::Failed);
  EXPECT_EQ(m->unstopped_agent_ids, std::vector<std::string>{"b"});
  EXPECT_EQ(m->agents_error, "1 agent is still running. Nothing was restarted.");
  // The hold outlives the failed stop-all, so the update still waits for its agents.
  EXPECT_TRUE(m->agents_hold);
  m->agents_hold.reset();
}

TEST_F(AgentStopsTest, AFailedStopAllCountsEveryListedAgentAsUnstopped) {
  // Exit code 3 gives no result for single agents, so the Stopping marks are dropped instead of
  // turned to Failed, and the message counts both listed agents.
  scenario({{"desktop agents stop", {{"stderr", "no\n"}, {"exit", 3}}},
            {"desktop agents --json", {{"stdout", agents("1.0.0", {"a", "b"})}}}});
  start(agents_hold::Restart{"2.0.0"}, {"a", "b"});
  stop_all_agents(h.shell);
  stop_all_agents(h.shell);
  ASSERT_TRUE(run_until([&] { return !lock_shell_state(*h.shell)->stopping_all; }));
  auto m = lock_shell_state(*h.shell);
  EXPECT_TRUE(m->agent_states.empty());
  EXPECT_EQ(m->agents_error, "2 agents are still running. Nothing was restarted.");
  m->agents_hold.reset();
}

TEST_F(AgentStopsTest, AFinishHoldsStopAllLetsTheServiceCatchUp) {
  scenario({{"desktop agents stop", {{"stdout", json{{"stopped", json::array({"a"})}}}}},
            {"desktop agents --json",
             turns({agents("1.0.0", {"a"}), agents("1.0.0", {}), agents("2.0.0", {})})},
            {"daemon start", {{"stdout", started("2.0.0")}}}});
  start(agents_hold::Finish{"2.0.0", "1.0.0"}, {"a"});
  // A Finish hold opens no window on its own, so the test opens the one it expects to see closed.
  open_agents_window(h.shell);
  stop_all_agents(h.shell);
  stop_all_agents(h.shell);
  // Waits for the hold rather than for stopping_all, since the service can catch up only after the
  // agents are gone.
  ASSERT_TRUE(run_until([&] { return !lock_shell_state(*h.shell)->agents_hold; }));
  EXPECT_EQ(calls("daemon start"), 1u);
  EXPECT_FALSE(windows->window);  // a Finish hold that ends closes its window
  EXPECT_EQ(notice()->title, "Tessellon updated");
}

TEST_F(AgentStopsTest, OneStopTheToolDoesNotConfirmTurnsFailed) {
  // The second reply is a successful run that names nobody as stopped, which counts as a failure
  // for "b".
  scenario({{"desktop agents stop", turns({json{{"stopped", json::array({"a"})}}, json::object()})}});
  start(agents_hold::Restart{"2.0.0"}, {"a", "b"});
  testing::LogCapture log;
  stop_agent(h.shell, "nobody");  // not running: nothing happens
  stop_agent(h.shell, "a");
  // The tool records its call before the shell has handled the reply, so the log line needs a wait
  // of its own.
  ASSERT_TRUE(run_until([&] { return calls("desktop agents stop") == 1; }));
  EXPECT_TRUE(run_until(
      [&] { return log.contains("info: an agent was asked to stop from the agents window"); }));
  stop_agent(h.shell, "b");
  // at() throws for a missing key, so this relies on stop_agent marking "b" before it returns.
  ASSERT_TRUE(run_until(
      [&] { return lock_shell_state(*h.shell)->agent_states.at("b") == AgentState::Failed; }));
  EXPECT_EQ(lock_shell_state(*h.shell)->agent_states.at("a"), AgentState::Stopping);
  // The "--" ends the options, so an id that starts with a dash is still read as an id.
  EXPECT_EQ(records()[1]["args"], json({"desktop", "agents", "stop", "--json", "--", "b"}));
  // No stop while a stop-all runs.
  lock_shell_state(*h.shell)->stopping_all = true;
  // The context runs for 50 ms to give a wrongly started stop time to reach the tool; the count
  // stays at 2.
  stop_agent(h.shell, "b");
  h.io.restart();
  h.io.run_for(50ms);
  EXPECT_EQ(calls("desktop agents stop"), 2u);
  finish();
}

TEST_F(AgentStopsTest, BootFindsAgentsOnAnOlderServiceAndHoldsTheUpdate) {
  scenario({{"desktop agents --json", turns({agents("1.0.0", {"a"}), agents("1.0.0", {})})}});
  // A note is waiting to say that the update is done. The first check must drop it, because an
  // agent still keeps the old service running.
  lock_shell_state(*h.shell)->updated_notice_pending = "1.2.4";
  run_task(rt_, check_agents_at_boot(h.shell, "1.0.0", "2.0.0"));
  {
    auto m = lock_shell_state(*h.shell);
    EXPECT_EQ(m->agents_hold, AgentsHold(agents_hold::Finish{"2.0.0", "1.0.0"}));
    EXPECT_FALSE(m->updated_notice_pending);
    // Cleared by hand so that the second check starts without a hold and its outcome is its own.
    m->agents_hold.reset();
  }
  EXPECT_EQ(notice()->title, "Finish updating");
  EXPECT_EQ(notice()->body,
            "Tessellon 2.0.0 is installed, but the local service still runs 1.0.0 for your "
            "running agent.");
  // No agent: the "updated" note waits no longer.
  lock_shell_state(*h.shell)->updated_notice_pending = "1.2.4";
  // The second listing has no agents, so no hold starts although the service is still at 1.0.0,
  // and the waiting note is shown.
  run_task(rt_, check_agents_at_boot(h.shell, "1.0.0", "2.0.0"));
  EXPECT_FALSE(lock_shell_state(*h.shell)->agents_hold);
  EXPECT_EQ(notice()->title, "Tessellon updated");
}

}  // namespace
}  // namespace tessellon::shell

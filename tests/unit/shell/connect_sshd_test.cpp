// Connecting to another machine end to end: the real OpenSSH client and server on loopback, the
// stand-in tool over there starting a stand-in service of its own (its own state file, so a
// different service on a different port), and a stand-in window host for `main`.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "fixtures/sshd_harness.hpp"
#include "shell/boot/health_probe.hpp"
#include "shell/connections/connect_flow.hpp"
#include "shell/connections/connect_remote.hpp"
#include "shell/connections/saved_connections.hpp"
#include "shell/connections/connection_timing.hpp"
#include "shell/core/page_state.hpp"
#include "shell/exit/exit_work.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "runtime/child_process.hpp"
#include "http_script_server.hpp"
#include "recording_windows.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::run_task;

class ConnectOverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(TESSELLON_STANDIN_TOOL, dir_ / "bin" / "tessellon");
    testing::write_file(home / ".profile", "PATH=\"" + (dir_ / "bin").string() +
                                               ":$PATH\"\nexport PATH\n");
    auto server = testing::SshdServer::start({{{"HOME", home.string()},
                                               {"SHELL", "/bin/sh"},
                                               {"TESSELLON_STANDIN_SCENARIO", scenario().string()}}});
    if (!server) GTEST_SKIP() << "sshd cannot start here, so this test cannot run: " << server.error();
    server_ = std::move(*server);
    ssh_env_.emplace("TESSELLON_DESKTOP_SSH", server_->ssh_program());
    remote_answers(says(testing::sample_hello_answer()));

    Settings settings;
    settings.connections = {Connection{"box", "Build box", server_->target(), {}, {}}};
    ShellInit init{AppHandle{rt_.executor(), rt_.executor(), "1.2.4", windows_},
                   std::make_unique<SettingsFile>(dir_ / "settings.json"), std::move(settings),
                   nullptr, {"tessellon-app://localhost"}, std::nullopt};
    shell_ = Shell::create(std::move(init));
    lock_shell_state(*shell_)->boot_phase = BootPhase::Ready;
    set_connection_timing(fast_timing());
  }
  void TearDown() override {
    if (shell_) on_run_event(shell_, RunEvent::Exit);
    stop_remote_service();
    server_.reset();
    set_connection_timing({});
  }

  // Short waits, so that a lost connection is noticed within a fraction of a second.
  static ConnectionTiming fast_timing() {
    ConnectionTiming timing;
    timing.keep_alive = {.tick = 50ms, .probe_every = 4, .probe_limit = 300ms,
                         .second_probe_after = 50ms, .first_delay = 200ms,
                         .longest_delay = 400ms};
    timing.connect.forward = {.window = 3s, .try_limit = 1s, .pause = 50ms,
                              .instance_limit = 1s};
    return timing;
  }

  fs::path scenario() const { return dir_ / "remote.json"; }
  fs::path state() const { return dir_ / "remote-service.json"; }
  fs::path record() const { return dir_ / "remote.jsonl"; }

  static json says(const json& answer) { return json{{"stdout", answer.dump() + "\n"}}; }
  // The other machine's answers to the two verbs; by default a current tool that starts its own
  // stand-in service.
  void remote_answers(json hello, std::optional<json> start = std::nullopt) {
    json verbs{{"desktop hello", std::move(hello)},
               {"daemon start", start.value_or(json{{"start_service",
                                                     {{"state", state().string()},
                                                      {"version", "1.4.2"},
                                                      {"lifetime_ms", 60000}}}})}};
    testing::write_file(scenario(), json{{"record", record().string()}, {"verbs", verbs}}.dump());
  }
  std::vector<json> remote_verbs() const {
    std::vector<json> out;
    for (const auto& r : testing::read_records(record())) out.push_back(r["args"]);
    return out;
  }
  std::optional<json> remote_service() const {
    if (!fs::exists(state())) return std::nullopt;
    return json::parse(testing::read_file(state()), nullptr, false);
  }
  // What the other machine's sessions left running, besides its service.
  std::vector<pid_t> remote_leftovers() const {
    auto left = server_->session_processes();
    if (auto service = remote_service(); service && service->contains("pid")) {
      std::erase(left, service->at("pid").get<pid_t>());
    }
    return left;
  }
  void stop_remote_service() {
    auto service = remote_service();
    if (!service || !service->contains("pid")) return;
    const pid_t pid = service->at("pid").get<pid_t>();
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
  }

  void connect(std::string id) { run_task(rt_, connect_to(shell_, std::move(id))); }
  std::string page_text() {
    return write_view(lock_shell_state(*shell_)->main_view).dump();
  }
  view::ConnectionLost lost_page() { return std::get<view::ConnectionLost>(lock_shell_state(*shell_)->main_view); }
  std::optional<std::uint32_t> tunnel_pid() { return settings_snapshot(*shell_).connections[0].tunnel_pid; }

  testing::TempDir dir_;
  Runtime rt_{4};
  std::unique_ptr<testing::SshdServer> server_;
  std::optional<testing::ScopedEnv> ssh_env_;
  std::shared_ptr<testing::RecordingWindows> windows_ =
      std::make_shared<testing::RecordingWindows>();
  ShellRef shell_;
};

TEST_F(ConnectOverSsh, MainShowsTheOtherMachinesWorkbenchThroughTheForward) {
  connect("box");
  const auto settings = settings_snapshot(*shell_);
  ASSERT_EQ(settings.last_connection, "box") << page_text() << server_->log();
  const auto port = settings.connections[0].local_port;
  ASSERT_TRUE(port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  EXPECT_EQ(windows_->navigations_now().back(), origin + "/");
  EXPECT_EQ(lock_shell_state(*shell_)->main_space, MainSpace::DistantWorkbench);
  EXPECT_EQ(shell_->nav.read()->distant_origin, origin);
  EXPECT_EQ(lock_shell_state(*shell_)->connection_statuses["box"], status_ok("1.4.2"));
  // The other machine's own service answers there, not a service of this one.
  const auto service = remote_service();
  ASSERT_TRUE(service);
  EXPECT_NE(service->at("port").get<std::uint16_t>(), *port);
  EXPECT_TRUE(run_task(rt_, probe_health(origin, 3s)));
  EXPECT_EQ(remote_verbs(), (std::vector<json>{json({"desktop", "hello", "--json"}),
                                               json({"daemon", "start", "--json"})}));

  // Asked again while the tunnel lives: no new attempt, `main` back at the workbench.
  connect("box");
  EXPECT_EQ(remote_verbs().size(), 2u);
  EXPECT_EQ(windows_->navigations_now().back(), origin + "/");
}

TEST_F(ConnectOverSsh, AProtocolMismatchStartsNoServiceAndLeavesNoSsh) {
  json hello = testing::sample_hello_answer();
  hello["protocol"] = {{"current", 2}, {"supports", {2}}};
  remote_answers(says(hello));
  connect("box");
  EXPECT_EQ(lost_page(), (view::ConnectionLost{"Build box", false,
                                               "tessellon on Build box is newer than this app "
                                               "understands. Update the app."}));
  EXPECT_EQ(remote_verbs(), std::vector<json>{json({"desktop", "hello", "--json"})});
  EXPECT_FALSE(remote_service());
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
  // Over there the script read the end of its input and ended.
  EXPECT_TRUE(eventually([&] { return remote_leftovers().empty(); }));
  EXPECT_EQ(settings_snapshot(*shell_).last_connection, std::nullopt);
  EXPECT_EQ(lock_shell_state(*shell_)->connection_statuses["box"].failed_step,
            ConnectionStep::Cli);

  // "Try again" asks the same machine again.
  run_task(rt_, retry_last_connection(shell_));
  EXPECT_EQ(remote_verbs().size(), 2u);
}

TEST_F(ConnectOverSsh, SomethingElseAnsweringOnTheForwardIsRefused) {
  // The other machine reports a service whose port some other program holds.
  testing::HttpScriptServer other({{"/health", {{"HTTP/1.1 200 OK\r\n\r\n<html>hi</html>"}}}});
  remote_answers(says(testing::sample_hello_answer()),
                 says(json{{"url", other.origin()}, {"port", other.port()}, {"pid", 4242},
                           {"version", "1.4.2"}, {"outcome", "started"}}));
  connect("box");
  EXPECT_EQ(lost_page().error,
            "Something else on this computer answers on the local port. Try again.");
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
}

TEST_F(ConnectOverSsh, AKilledTunnelReconnectsOnTheSamePort) {
  connect("box");
  const auto before = settings_snapshot(*shell_).connections[0];
  ASSERT_TRUE(before.tunnel_pid && before.local_port) << server_->log();
  const auto navigations = windows_->navigations_now().size();
  ::kill(static_cast<pid_t>(*before.tunnel_pid), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    const auto now = settings_snapshot(*shell_).connections[0];
    return now.tunnel_pid && *now.tunnel_pid != *before.tunnel_pid;
  }));
  const auto after = settings_snapshot(*shell_).connections[0];
  EXPECT_EQ(after.local_port, before.local_port);
  // The reconnect's own session over there ended with its answers.
  EXPECT_TRUE(eventually([&] { return remote_leftovers().empty(); }));
  // Same origin: the page goes on through the new tunnel, nothing reloads.
  EXPECT_EQ(windows_->navigations_now().size(), navigations);
  EXPECT_TRUE(run_task(rt_, probe_health("http://127.0.0.1:" + std::to_string(*after.local_port),
                                         3s)));
}

TEST_F(ConnectOverSsh, AStoppedServiceIsReconnectedAfterTheFailedProbes) {
  testing::LogCapture log("%v");
  connect("box");
  const auto before = settings_snapshot(*shell_).connections[0];
  const auto service = remote_service();
  ASSERT_TRUE(service && before.tunnel_pid);
  const pid_t pid = service->at("pid").get<pid_t>();
  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(eventually([&] {
    return log.contains("the connection stopped answering; connecting again");
  }));
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(eventually([&] {
    const auto now = settings_snapshot(*shell_).connections[0];
    return now.tunnel_pid != before.tunnel_pid && lock_shell_state(*shell_)->remote_connection;
  }));
  EXPECT_EQ(settings_snapshot(*shell_).connections[0].local_port, before.local_port);
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*before.tunnel_pid)));
}

TEST_F(ConnectOverSsh, NothingBeforeBootAndOneWarningForAnUnknownId) {
  lock_shell_state(*shell_)->boot_phase = BootPhase::Running;
  connect("box");
  EXPECT_TRUE(std::holds_alternative<view::Blank>(lock_shell_state(*shell_)->main_view));
  EXPECT_TRUE(remote_verbs().empty());

  lock_shell_state(*shell_)->boot_phase = BootPhase::Ready;
  testing::LogCapture log;
  connect("gone");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning: ignored a connection this app does not hold"});
  EXPECT_TRUE(std::holds_alternative<view::Blank>(lock_shell_state(*shell_)->main_view));
}

TEST_F(ConnectOverSsh, ASecondAskJoinsAndANewerSwitchEndsTheAttemptWithoutATrace) {
  remote_answers(json{{"hang", true}});
  auto first = asio::co_spawn(task_strand(rt_.executor()), connect_to(shell_, "box"),
                              asio::use_future);
  ASSERT_TRUE(eventually([&] { return remote_verbs().size() == 1; })) << server_->log();
  connect("box");  // joins: returns at once, starts nothing
  EXPECT_EQ(remote_verbs().size(), 1u);
  EXPECT_EQ(lost_page(), (view::ConnectionLost{"Build box", true, std::nullopt}));

  connect("local");
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  first.get();
  // The old attempt shows nothing and stores nothing; its ssh is gone.
  EXPECT_TRUE(std::holds_alternative<view::ServiceStopped>(lock_shell_state(*shell_)->main_view));
  EXPECT_TRUE(lock_shell_state(*shell_)->connection_statuses.empty());
  EXPECT_FALSE(lock_shell_state(*shell_)->connecting_id);
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
  // Over there the silent tool still runs: sshd leaves a command without a terminal running
  // when its client goes, and nothing reads the script's input while the hello runs. The server
  // ends it with what its sessions started.
  EXPECT_FALSE(server_->session_processes().empty());
  EXPECT_TRUE(server_->end_session_processes());
  EXPECT_TRUE(server_->session_processes().empty());
}

TEST_F(ConnectOverSsh, BackToThisMachineEndsTheTunnel) {
  connect("box");
  const auto pid = tunnel_pid();
  ASSERT_TRUE(pid) << server_->log();
  connect("local");
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*pid)));
  // The other machine keeps its service and nothing else of ours.
  EXPECT_TRUE(eventually([&] { return remote_leftovers().empty(); }));
  EXPECT_EQ(settings_snapshot(*shell_).last_connection, std::nullopt);
  EXPECT_FALSE(lock_shell_state(*shell_)->remote_connection);
  EXPECT_EQ(shell_->nav.read()->distant_origin, std::nullopt);
}

TEST_F(ConnectOverSsh, QuittingLeavesNoSsh) {
  connect("box");
  const auto pid = tunnel_pid();
  ASSERT_TRUE(pid) << server_->log();
  on_run_event(shell_, RunEvent::Exit);
  EXPECT_TRUE(testing::process_gone(static_cast<pid_t>(*pid)));
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
  EXPECT_TRUE(eventually([&] { return remote_leftovers().empty(); }));
}

// What This machine's workbench page was told of the connection "box": its check states as
// "state step", repeats in a row left out.
std::vector<std::string> checks_told(testing::RecordingWindows& windows) {
  std::vector<std::string> out;
  for (const auto& script : windows.scripts_now()) {
    if (script.find("'tessellon:connections'") == std::string::npos) continue;
    const auto from = script.find("{detail:") + 8;
    const auto detail = json::parse(script.substr(from, script.rfind("}))") - from));
    for (const auto& row : detail["connections"]) {
      if (row["id"] != "box") continue;
      std::string state = row["check"]["state"];
      for (const char* key : {"step", "version"}) {
        if (row["check"].contains(key)) state += " " + row["check"][key].get<std::string>();
      }
      if (out.empty() || out.back() != state) out.push_back(state);
    }
  }
  return out;
}

class CheckOverSsh : public ConnectOverSsh {
 protected:
  void SetUp() override {
    ConnectOverSsh::SetUp();
    if (!shell_) return;
    auto nav = shell_->nav.write();
    nav->local_origin = "http://127.0.0.1:4000/";
    nav->main_page = PageKind::LocalWorkbench;
    nav->page_key = std::string(32, 'a');
  }
  std::string settings_file() const {
    const auto file = dir_ / "settings.json";
    return fs::exists(file) ? testing::read_file(file) : "(none)";
  }
};

TEST_F(CheckOverSsh, ACheckWalksEveryStepToOkAndLeavesNothingBehind) {
  const auto before = settings_file();
  const auto epoch = lock_shell_state(*shell_)->epoch;
  run_task(rt_, check_connection(shell_, "box"));
  EXPECT_EQ(checks_told(*windows_),
            (std::vector<std::string>{"checking ssh", "checking cli", "checking daemon",
                                      "checking tunnel", "ok 1.4.2"}))
      << server_->log();
  EXPECT_EQ(remote_verbs(), (std::vector<json>{json({"desktop", "hello", "--json"}),
                                               json({"daemon", "start", "--json"})}));
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
  // The forward was its own: nothing saved, nothing in use, `main` untouched.
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(settings_snapshot(*shell_).connections[0],
            (Connection{"box", "Build box", server_->target(), {}, {}}));
  auto model = lock_shell_state(*shell_);
  EXPECT_FALSE(model->remote_connection);
  EXPECT_FALSE(model->connecting_id);
  EXPECT_EQ(model->epoch, epoch);
  EXPECT_TRUE(model->running_checks.empty());
  EXPECT_TRUE(windows_->navigations_now().empty());
}

TEST_F(CheckOverSsh, RemovingAConnectionEndsItsCheckAndItsSsh) {
  const fs::path go = dir_ / "answer-now";
  remote_answers(json{{"lines", {{{"text", testing::sample_hello_answer()},
                                  {"after_file", go.string()}}}}});
  auto check = asio::co_spawn(task_strand(rt_.executor()), check_connection(shell_, "box"),
                              asio::use_future);
  ASSERT_TRUE(eventually([&] { return remote_verbs().size() == 1; })) << server_->log();
  run_task(rt_, remove_connection(shell_, "box"));
  // The check ended with the removal, its ssh with it, long before the tool over there answers.
  ASSERT_EQ(check.wait_for(30s), std::future_status::ready);
  check.get();
  EXPECT_TRUE(eventually([] { return testing::child_processes("ssh").empty(); }));
  testing::write_file(go, "");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(remote_verbs().size(), 1u);
  EXPECT_FALSE(lock_shell_state(*shell_)->connection_statuses.contains("box"));
  EXPECT_TRUE(lock_shell_state(*shell_)->running_checks.empty());
  EXPECT_TRUE(settings_snapshot(*shell_).connections.empty());
  EXPECT_EQ(checks_told(*windows_).back(), "checking ssh");
}

// The ssh processes of ours that have not been killed. A check gives its slot back once it has
// sent its ssh SIGKILL; the kernel may take a moment to end that process on a busy machine, and
// the reaper thread another to collect it, so a process with SIGKILL pending, one exiting and a
// zombie count as ended.
std::size_t running_ssh() {
  constexpr unsigned long kExiting = 0x4;       // PF_EXITING
  constexpr unsigned long kSigkill = 1UL << 8;  // SIGKILL's bit in the pending masks
  std::size_t n = 0;
  for (const pid_t pid : testing::child_processes("ssh")) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string stat;
    std::string status;
    try {
      stat = testing::read_file(proc + "/stat");
      status = testing::read_file(proc + "/status");
    } catch (const std::exception&) {
      continue;  // gone meanwhile
    }
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long skip = 0;
    unsigned long flags = 0;
    fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
    if (state == "Z" || state == "X" || (flags & kExiting) != 0) continue;
    bool killed = false;
    for (const char* mask : {"\nSigPnd:", "\nShdPnd:"}) {
      const auto at = status.find(mask);
      if (at == std::string::npos) continue;
      const unsigned long pending = std::stoul(status.substr(at + std::strlen(mask)), nullptr, 16);
      killed = killed || (pending & kSigkill) != 0;
    }
    if (!killed) ++n;
  }
  return n;
}

TEST_F(CheckOverSsh, AddingAndRemovingInALoopRunsAtMostFourChecksAndLeavesNoSsh) {
  // Each tool over there answers late and fails, so a check holds its ssh for a while.
  remote_answers(json{{"delay_ms", 1500}, {"exit", 1}});
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{0};
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), running_ssh());
      std::this_thread::sleep_for(1ms);
    }
  });
  // Eight connections added and removed in turn, so that more checks want to run than may.
  auto id_of = [](int n) { return "box-" + std::to_string(n % 8); };
  for (int i = 0; i < 200; ++i) {
    run_task(rt_, remove_connection(shell_, id_of(i)));
    add_connection(shell_, "abcd1234", "Box " + std::to_string(i % 8), server_->target());
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 10));
  }
  for (int n = 0; n < 8; ++n) run_task(rt_, remove_connection(shell_, id_of(n)));
  const bool none_left =
      eventually([] { return testing::child_processes("ssh").empty(); });
  done = true;
  watch.join();
  EXPECT_TRUE(none_left) << testing::child_processes("ssh").size() << " ssh left";
  RecordProperty("most_ssh_at_once", static_cast<int>(most.load()));
  EXPECT_LE(most.load(), 4u);
  EXPECT_GE(most.load(), 1u);  // the checks did reach ssh
  auto model = lock_shell_state(*shell_);
  EXPECT_TRUE(model->running_checks.empty());
  EXPECT_TRUE(model->connection_statuses.empty());
  EXPECT_EQ(shell_->check_slots.free(), 4u);
}

TEST_F(CheckOverSsh, QuittingWhileChecksWaitForASlotEndsEveryCheckAndLeavesNothing) {
  // The tool over there answers only when told: the first four checks hold their slots, with
  // their ssh, and the other four wait for a slot.
  const fs::path go = dir_ / "answer-now";
  remote_answers(json{{"lines", {{{"text", testing::sample_hello_answer()},
                                  {"after_file", go.string()}}}}});
  auto runtime = std::make_unique<Runtime>(4);
  Settings settings;
  std::vector<std::string> ids;
  for (int n = 0; n < 8; ++n) {
    ids.push_back("box-" + std::to_string(n));
    settings.connections.push_back(
        Connection{ids.back(), "Box " + std::to_string(n), server_->target(), {}, {}});
  }
  ShellInit init{AppHandle{runtime->executor(), runtime->executor(), "1.2.4", windows_},
                 std::make_unique<SettingsFile>(dir_ / "quit-settings.json"), std::move(settings),
                 nullptr, {"tessellon-app://localhost"}, std::nullopt};
  ShellRef shell = Shell::create(std::move(init));
  lock_shell_state(*shell)->boot_phase = BootPhase::Ready;
  std::vector<std::future<void>> checks;
  for (const auto& id : ids) {
    checks.push_back(asio::co_spawn(task_strand(runtime->executor()), check_connection(shell, id),
                                    asio::use_future));
  }
  ASSERT_TRUE(eventually([&] { return remote_verbs().size() == 4; }, 30s)) << server_->log();
  EXPECT_EQ(shell->check_slots.free(), 0u);

  // The app's quit, in its order: the exit work, the runtime stopped and joined, the children a
  // record still owns ended, the shell and the runtime let go.
  on_run_event(shell, RunEvent::Exit);
  runtime->shutdown();
  process::end_owned_children();
  const std::weak_ptr<Shell> left = shell;
  shell.reset();
  runtime.reset();
  // Every check ended, those in a slot and those that waited for one; none holds the shell.
  for (std::size_t n = 0; n < checks.size(); ++n) {
    EXPECT_EQ(checks[n].wait_for(0s), std::future_status::ready) << ids[n];
  }
  EXPECT_TRUE(left.expired()) << "a check still holds the shell";
  EXPECT_TRUE(eventually([] { return running_ssh() == 0; }));
  // No check started late: the tool over there got the first four hellos only, and its
  // sessions end.
  testing::write_file(go, "");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(remote_verbs().size(), 4u);
  EXPECT_TRUE(eventually([&] { return remote_leftovers().empty(); }, 30s)) << server_->log();
}

TEST_F(ConnectOverSsh, AnAttemptSupersededBeforeItsFirstStepStartsNothing) {
  // Two requests for the machine, as connects begin them; the newer one switches before the
  // first attempt got going.
  const auto asked = [&] {
    const auto request = begin_main_request(*shell_, main_ask::User{}, "connecting");
    return std::make_shared<MainRequestHold>(shell_, *request, main_ask::User{});
  };
  const auto first_request = asked();
  const std::optional<std::uint64_t> first =
      begin_requested_attempt(*shell_, "box", *first_request);
  ASSERT_TRUE(first);
  const auto newer_request = asked();
  ASSERT_TRUE(begin_requested_attempt(*shell_, "box", *newer_request));
  const Connection box = settings_snapshot(*shell_).connections[0];
  ConnectResult result = run_task(rt_, connect_remote(shell_, box, std::nullopt, *first));
  EXPECT_TRUE(std::holds_alternative<ConnectCancelled>(result));
  EXPECT_TRUE(remote_verbs().empty());
  EXPECT_TRUE(testing::child_processes("ssh").empty());
  EXPECT_FALSE(lock_shell_state(*shell_)->remote_connection);
}

}  // namespace
}  // namespace tessellon::shell

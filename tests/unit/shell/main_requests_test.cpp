// What the user asks of `main` wins over what the app loads on its own: a connect, the hosted link
// and the app's own ways back, against the stand-in tool, a stand-in ssh and a stand-in window
// host. Each case: the user's request on its way, the app's load at one point of it, and where
// `main` ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "runtime/channels.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/hosted_handoff.hpp"
#include "shell/navigation/navigation_handlers.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell_test_support.hpp"
#include "recording_windows.hpp"

// Its own namespace: the unity build puts it beside other shell tests with helpers of the same
// names.
namespace tessellon::shell::main_requests_cases {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::LogCapture;
using testing::run_task;
using namespace std::chrono_literals;

constexpr std::string_view kLocal = "http://127.0.0.1:4000/";
constexpr std::string_view kEntryPage = "http://127.0.0.1:4000/?workbench=local";

// Answers once the gate is opened, also when it was opened before the wait began.
Task<bool> answer_when_opened(OneShotReceiver gate) {
  co_await gate.wait();
  co_return true;
}

class MainRequestsTest : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    // An ssh that waits until `ssh_gate` exists, then fails as an unreachable host does.
    const fs::path ssh = dir_ / "ssh";
    testing::write_file(ssh, "#!/bin/sh\nwhile [ ! -e '" + ssh_gate().string() +
                                 "' ]; do sleep 0.02; done\n"
                                 "echo 'ssh: connect to host box port 22: Connection refused' >&2\n"
                                 "exit 255\n");
    fs::permissions(ssh, fs::perms::owner_all);
    ssh_env_.emplace("TESSELLON_DESKTOP_SSH", ssh.string());
    Settings settings;
    settings.connections = {Connection{"box", "Build box", "box.example", {}, {}}};
    ShellInit init{AppHandle{rt_.executor(), rt_.blocking_executor(), "1.2.4", windows_},
                   std::make_unique<SettingsFile>(dir_.path() / "settings.json"),
                   std::move(settings), nullptr, {"tessellon-app://localhost"}, std::nullopt};
    shell_ = Shell::create(std::move(init));
    *shell_->cli.write() = tool();
    {
      auto nav = shell_->nav.write();
      nav->hosted_origin = "https://crew.example/";
      nav->signed_in = true;
      nav->local_origin = std::string(kLocal);
    }
    auto model = lock_shell_state(*shell_);
    model->boot_phase = BootPhase::Ready;
    model->local_service_origin = std::string(kLocal);
    model->organisations = {Organisation{"Acme", "a@x", "acme"}};
    model->hosted_organisation = "acme";
  }
  void TearDown() override {
    testing::write_file(ssh_gate(), "");
    StandinFixture::TearDown();
  }

  fs::path ssh_gate() const { return dir_ / "ssh-gate"; }
  fs::path tool_gate() const { return dir_ / "tool-gate"; }
  // A fresh case of the user's hosted link: the tool answers only once the gate is written, and
  // `main` shows the workbench.
  void fresh_hosted_link_case() {
    const json answer = {{"url", "https://crew.example/cli/handoff?token=t1"},
                         {"expiresAt", "2026-12-14T18:00:00Z"}};
    scenario({{"desktop web-link",
               {{"lines", json::array({{{"text", answer}, {"after_file", tool_gate().string()}}})}}}});
    fs::remove(tool_gate());
    fs::remove(record_path());
    windows_->navigations.clear();
    windows_->address = "http://127.0.0.1:4000/o/acme";
  }
  bool tool_asked() const {
    for (const auto& r : records()) {
      if (r.at("verb").is_string() && r.at("verb").get<std::string>() == "desktop web-link") {
        return true;
      }
    }
    return false;
  }
  // The local service answers at once.
  static LocalServiceReach healthy() {
    return LocalServiceReach{
        .probe = [](std::string, std::chrono::milliseconds) -> Task<bool> { co_return true; },
        .ensure = [](ShellRef) -> Task<std::expected<LocalServiceStarted, LocalServiceFailure>> {
          co_return std::unexpected(LocalServiceFailure{"down", std::nullopt});
        }};
  }
  // A landing on This machine's workbench at /o/acme, as the app starts it on its own.
  void app_loads(const main_ask::App& ask) {
    run_task(rt_, load_workbench_via(shell_, "/o/acme", healthy(), ask));
  }
  std::optional<std::string> connecting_id() { return lock_shell_state(*shell_)->connecting_id; }
  std::uint64_t epoch() { return lock_shell_state(*shell_)->epoch; }

  std::shared_ptr<testing::RecordingWindows> windows_ = [] {
    auto w = std::make_shared<testing::RecordingWindows>();
    w->address = "tessellon-app://localhost/index.html";
    return w;
  }();
  std::optional<testing::ScopedEnv> ssh_env_;
  ShellRef shell_;
};

// The user clicks Sign In, then connects to another machine; the sign-in lands while the connect
// is on its way or after it failed, or the app lands on its own while the connect waits. `main`
// stays with the connect, and neither `connecting_id` nor the epoch moves.
TEST_F(MainRequestsTest, AConnectIsTheUsersRequestAndALandingLeavesItAlone) {
  struct Case {
    const char* name;
    bool marked_before;   // the landing began before the connect (a sign-in started earlier)
    bool connect_ended;   // the connect had failed when the landing came
    const char* refusal;  // why the landing gave way
  };
  const std::vector<Case> cases{
      {"a sign-in begun before, landing while it connects", true, false,
       "the user asked for something else since"},
      {"a sign-in begun before, landing after it failed", true, true,
       "the user asked for something else since"},
      {"a landing begun while it connects", false, false,
       "the user's own request is still on its way"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ssh_gate());
    switch_to_this_machine(shell_);
    windows_->navigations.clear();
    const main_ask::App before = app_ask_now(*shell_);
    LogCapture logs;
    JoinHandle connect = spawn(rt_.executor(), connect_to(shell_, "box"));
    ASSERT_TRUE(eventually([&] { return connecting_id() == "box"; }));
    const std::uint64_t asked = epoch();
    if (c.connect_ended) {
      testing::write_file(ssh_gate(), "");
      run_task(rt_, connect.join());
    }
    app_loads(c.marked_before ? before : app_ask_now(*shell_));
    testing::write_file(ssh_gate(), "");
    if (!c.connect_ended) run_task(rt_, connect.join());

    EXPECT_EQ(windows_->navigations_now(), std::vector<std::string>{});
    EXPECT_EQ(connecting_id(), "box");
    EXPECT_EQ(epoch(), asked);
    const View shown = lock_shell_state(*shell_)->main_view;
    const auto* lost = std::get_if<view::ConnectionLost>(&shown);
    ASSERT_NE(lost, nullptr);
    EXPECT_FALSE(lost->working);  // the connect failed, as the user sees it
    EXPECT_TRUE(lost->error.has_value());
    EXPECT_TRUE(logs.contains(std::string("info: not loading This machine's workbench: ") +
                              c.refusal));
  }
}

// The user's hosted link holds the app's own loads back while the tool answers and until its page
// starts loading; the app's landing gives way and `main` opens the hosted page.
TEST_F(MainRequestsTest, TheHostedLinkHoldsTheAppsLoadsBackUntilItsPageLoads) {
  struct Case {
    const char* name;
    bool at_load;  // the app's load begins as the link's page is about to load, else meanwhile
  };
  for (const Case c : {Case{"while the tool answers", false},
                       Case{"between the link's last check and its load", true}}) {
    SCOPED_TRACE(c.name);
    fresh_hosted_link_case();
    LogCapture logs;
    std::optional<bool> app_went;
    if (c.at_load) {
      windows_->before_next_load = [&] {
        app_went = begin_main_request(lock_shell_state(*shell_)->main_requests,
                                      app_ask_now(*shell_))
                       .has_value();
      };
    }
    JoinHandle link = spawn(rt_.executor(), web_link_task(shell_, "acme", std::nullopt, false));
    ASSERT_TRUE(eventually([&] { return tool_asked(); }));
    if (!c.at_load) app_loads(app_ask_now(*shell_));
    testing::write_file(tool_gate(), "");
    run_task(rt_, link.join());

    EXPECT_EQ(windows_->navigations_now(),
              std::vector<std::string>{"https://crew.example/cli/handoff?token=t1"});
    if (c.at_load) {
      EXPECT_EQ(app_went, false);
    } else {
      EXPECT_TRUE(logs.contains("info: not loading This machine's workbench: the user's own "
                                "request is still on its way"));
    }
  }
}

// The app's own ways back from the hosted app (its sign-in again after the session expired, and
// the way back when the organisation is gone) are no request of the user's: a user's request on
// its way is not dropped for them, and `main` ends where the user asked.
TEST_F(MainRequestsTest, TheHostedAppsOwnWaysBackGiveWayToTheUser) {
  struct Case {
    const char* name;
    std::uint8_t attempt;  // of the hand-off: 0 signs in again, 2 goes back to the workbench
    const char* refusal;
  };
  for (const Case c :
       {Case{"the web session signed in again", 0,
             "info: not opening the hosted pages: the user's own request is still on its way"},
        Case{"the organisation is gone", 2,
             "info: not loading This machine's workbench: the user's own request is still on its "
             "way"}}) {
    SCOPED_TRACE(c.name);
    scenario({{"desktop web-link",
               {{"stdout", {{"url", "https://crew.example/cli/handoff?token=t2"},
                            {"expiresAt", "2026-12-14T18:00:00Z"}}}}}});
    windows_->navigations.clear();
    windows_->address = "https://crew.example/workspace/board";
    lock_shell_state(*shell_)->main_space = MainSpace::HostedWorkspace;
    LogCapture logs;
    // The user's Manage Connections, its service check answering only when the gate opens.
    auto [open_gate, gate_opened] = make_one_shot();
    std::atomic<bool> probing = false;
    LocalServiceReach slow = healthy();
    slow.probe = [gate = gate_opened, &probing](std::string, std::chrono::milliseconds) {
      probing = true;
      return answer_when_opened(gate);
    };
    JoinHandle user = spawn(rt_.executor(),
                            load_workbench_via(shell_, "/settings/connections", std::move(slow)));
    ASSERT_TRUE(eventually([&] { return probing.load(); }));
    run_task(rt_, web_session_handoff(shell_, c.attempt));
    open_gate.fire();
    run_task(rt_, user.join());

    EXPECT_EQ(windows_->navigations_now(), std::vector<std::string>{std::string(kEntryPage)});
    EXPECT_EQ(lock_shell_state(*shell_)->pending_local_route, "/settings/connections");
    EXPECT_TRUE(logs.contains(c.refusal));
  }
}

// A page's own tessellon://open, which no click started, is the page's request and not the
// user's: it drops nothing of the user's on its way, and the user's hosted link, waiting on the
// tool, opens its page. On a click the same link is the user's newer request, and the hosted link
// gives way to it.
TEST_F(MainRequestsTest, APagesOwnLinkDropsTheUsersHostedLinkOnlyOnAClick) {
  struct Case {
    const char* name;
    bool clicked;
    const char* line;  // logged once the page's link made (or gave up) its request
    bool hosted_opens;
  };
  for (const Case c :
       {Case{"no click", false,
             "info: not loading This machine's workbench: the user's own request is still on its "
             "way",
             true},
        Case{"a click", true, "info: not opening the hosted pages: a newer request for main came",
             false}}) {
    SCOPED_TRACE(c.name);
    fresh_hosted_link_case();
    LogCapture logs;
    const std::uint64_t users_before = lock_shell_state(*shell_)->main_requests.by_user;
    JoinHandle link = spawn(rt_.executor(), web_link_task(shell_, "acme", std::nullopt, false));
    ASSERT_TRUE(eventually([&] { return tool_asked(); }));
    // The page follows the link; the window hands it over at the load's answer.
    FrameLoadAsk ask{.address = "tessellon://open?path=/o/beta", .top_frame = true,
                     .user_gesture = c.clicked};
    EXPECT_FALSE(on_frame_load(shell_, ask));
    if (c.clicked) {
      ASSERT_TRUE(eventually(
          [&] { return lock_shell_state(*shell_)->main_requests.by_user == users_before + 2; }));
    } else {
      ASSERT_TRUE(eventually([&] { return logs.contains(c.line); }));
    }
    testing::write_file(tool_gate(), "");
    run_task(rt_, link.join());

    const auto went = windows_->navigations_now();
    EXPECT_EQ(std::ranges::count(went, "https://crew.example/cli/handoff?token=t1"),
              c.hosted_opens ? 1 : 0);
    EXPECT_TRUE(logs.contains(c.line));
    // The page's link, when it is the user's, ends on a page of its own (here the service is
    // down): wait for it before the next case.
    if (c.clicked) {
      ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of(logs.lines(),
                                   [](const std::string& l) { return l.starts_with("info: showing"); });
      }));
    }
  }
}

}  // namespace
}  // namespace tessellon::shell::main_requests_cases

// The two-verb session and single runs against the real OpenSSH client and server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "cli/release.hpp"
#include "cli/remote_session.hpp"
#include "cli/ssh_route.hpp"
#include "cli/tool_runner.hpp"
#include "fixtures/sshd_harness.hpp"
#include "shell/connections/ssh_target.hpp"
#include "test_support.hpp"

namespace tessellon::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;

class RealSsh : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    // The other machine's user: a login shell whose profile greets and puts `tessellon` (the
    // stand-in) on its PATH, as an installer would.
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(TESSELLON_STANDIN_TOOL, dir_ / "bin" / "tessellon");
    testing::write_file(home / ".profile", "echo 'Welcome to the test machine'\nPATH=\"" +
                                               (dir_ / "bin").string() + ":$PATH\"\nexport PATH\n");
    auto server =
        testing::SshdServer::start({{{"HOME", home.string()},
                                     {"SHELL", "/bin/sh"},
                                     {"TESSELLON_STANDIN_SCENARIO", scenario_path().string()}}});
    // A skip in `SetUp` keeps the test body from running, but GoogleTest still calls `TearDown`,
    // so `server_` can be empty there.
    if (!server)
      GTEST_SKIP() << "sshd cannot start here, so this test cannot run: " << server.error();
    server_ = std::move(*server);
    ::setenv("TESSELLON_DESKTOP_SSH", server_->ssh_program().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TESSELLON_DESKTOP_SSH");
    // Undoes `SetUp` in reverse: the server goes before the base fixture that was set up ahead of
    // it.
    server_.reset();
    StandinFixture::TearDown();
  }
  // Builds the tool the way the app does for another machine, from the ssh program and the
  // server's target, so the tests exercise the real route.
  CliTool remote() const {
    return remote_tool(ssh_route(shell::ssh_program(), server_->target()));
  }
  std::vector<json> remote_verbs() const {
    std::vector<json> out;
    if (!fs::exists(record_path())) return out;
    for (const auto& r : records()) out.push_back(r["args"]);
    return out;
  }

  std::unique_ptr<testing::SshdServer> server_;
};

TEST_F(RealSsh, HelloProtocolCheckThenStartInOneConnection) {
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start",
             {{"stdout", json{{"url", "http://127.0.0.1:4811"},
                              {"port", 4811},
                              {"pid", 7},
                              {"version", "1.4.2"},
                              {"outcome", "attached"}}
                                 .dump() +
                             "\n"}}}});
  auto first = run_task(rt_, remote_hello_session(remote()));
  ASSERT_TRUE(first) << cli_error_text(first.error()) << "\n" << server_->log();
  EXPECT_EQ(check_protocol(first->hello.protocol, release_description().protocol),
            ProtocolVerdict::Compatible);
  // The session is moved in, so the start goes out over the connection that the hello opened.
  // `first` must not be used for another start after this.
  auto second = run_task(rt_, remote_continue_start(std::move(first->session)));
  ASSERT_TRUE(second) << cli_error_text(second.error());
  EXPECT_EQ(second->port, 4811);
  EXPECT_EQ(second->outcome.value, DaemonStartOutcome::Attached);
  EXPECT_EQ(remote_verbs(), (std::vector<json>{json({"desktop", "hello", "--json"}),
                                               json({"daemon", "start", "--json"})}));
}

// The scenario does have an answer for `daemon start`, so a start sent by mistake would run and be
// recorded.
TEST_F(RealSsh, DroppingTheSessionAfterTheHelloStartsNothing) {
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"stdout", "{}"}}}});
  pid_t ssh = -1;
  {
    auto first = run_task(rt_, remote_hello_session(remote()));
    ASSERT_TRUE(first) << cli_error_text(first.error()) << "\n" << server_->log();
    // The pid has to be taken while the session is alive. The end of this scope destroys the
    // session, and the checks below need to know which process should be gone.
    ssh = first->session.ssh_pid();
  }
  EXPECT_TRUE(testing::process_gone(ssh));
  std::this_thread::sleep_for(500ms);  // time for a second verb that must not come
  EXPECT_EQ(remote_verbs(), std::vector<json>{json({"desktop", "hello", "--json"})});
  // The remote script read the end of its input and ended.
  EXPECT_TRUE(server_->session_processes().empty());
}

// Exit code 4 is part of the result, not an error of the run: `run_tool` succeeds and hands the
// status on. The greeting stands before the JSON because the login shell's profile prints it to
// the same output.
TEST_F(RealSsh, ASingleVerbRunsThroughTheRemoteLoginShell) {
  scenario({{"whoami", {{"stdout", "{\"signedIn\":false}\n"}, {"stderr", "note\n"}, {"exit", 4}}}});
  ToolRun run{20s, remote(), {"whoami", "--json"}, {}, {}};
  auto out = run_task(rt_, run_tool(std::move(run)));
  ASSERT_TRUE(out) << cli_error_text(out.error());
  EXPECT_EQ(out->stdout, "Welcome to the test machine\n{\"signedIn\":false}\n");
  EXPECT_EQ(out->stderr, "note\n");
  EXPECT_EQ(out->status, ExitStatus::exited(4));
}

// The destination always follows `--`, so a target that looks like an option is a host name
// that cannot be resolved, never an option of ssh.
TEST(RealSshClient, ATargetThatLooksLikeAnOptionRunsNothing) {
  if (::access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "the OpenSSH client is not installed";
  testing::TempDir dir;
  const fs::path wrapper = dir / "ssh";
  // `-F /dev/null` keeps the user's and the system's ssh configuration out of the test, so a host
  // alias there cannot change the outcome.
  testing::write_file(wrapper, "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const fs::path touched = dir / "x";
  // If ssh took this target as an option, it would run `touch` as its proxy command and the file
  // would appear. The file's absence is therefore the proof.
  const CliTool tool{wrapper.string(), {}, {}, "-oProxyCommand=touch " + touched.string()};
  Runtime rt(2);

  ToolRun run{20s, tool, {"desktop", "hello", "--json"}, {}, {}};
  auto single = run_task(rt, run_tool(std::move(run)));
  ASSERT_TRUE(single) << cli_error_text(single.error());
  // The two ways of running report the same ssh failure differently: a single run returns an
  // output with an unsuccessful status, the session returns `error::Failed`.
  EXPECT_FALSE(single->status.success());

  auto session = run_task(rt, remote_hello_session(tool));
  ASSERT_FALSE(session);
  EXPECT_TRUE(std::holds_alternative<error::Failed>(session.error()))
      << cli_error_text(session.error());

  // Leaves a moment for a `touch` that was wrongly started to make its file before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(touched));
}

}  // namespace
}  // namespace tessellon::cli

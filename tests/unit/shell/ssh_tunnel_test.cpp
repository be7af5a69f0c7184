// The forward's ssh child with a stand-in ssh program: its command line, its end, what it said.
#include <gtest/gtest.h>

#include <thread>

#include "shell/connections/ssh_tunnel.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_task;

TEST(SshTunnelArgs, ExactlyTheForwardsCommandLine) {
  // BatchMode keeps ssh from waiting for a password nobody can type. ExitOnForwardFailure makes it
  // end when the local port cannot be bound, instead of staying up without a forward. The two
  // Control options keep it off a shared connection, so the life of this child is the life of the
  // forward. A silent server is given up after about 3 times 15 seconds.
  const std::vector<std::string> expected = {
      "-N", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o", "ExitOnForwardFailure=yes",
      "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3", "-o", "ControlMaster=no",
      "-o", "ControlPath=none", "-o", "LogLevel=ERROR", "-L", "127.0.0.1:51000:127.0.0.1:4317",
      "--", "me@box"};
  EXPECT_EQ(tunnel_args("me@box", 51000, 4317), expected);
  const auto bracketed = tunnel_args("ssh://me@[::1]:2222", 51000, 4317);
  // Six words from the end take in the whole tail: `-L` and its value, `-p` and its value, `--`
  // and the destination.
  EXPECT_EQ(std::vector<std::string>(bracketed.end() - 6, bracketed.end()),
            (std::vector<std::string>{"-L", "127.0.0.1:51000:127.0.0.1:4317", "-p", "2222", "--",
                                      "me@::1"}));
}

// Runs spawn_tunnel with a small shell script in place of ssh, so a test decides what the child
// says and when it ends.
class FakeSshTunnel : public ::testing::Test {
 protected:
  // A stand-in ssh: records its arguments and PATH, then runs `body`.
  std::string fake_ssh(const std::string& body) {
    const fs::path program = dir_ / "ssh";
    // Writes one argument per line, so the file can be compared with tunnel_args word for word.
    // PATH is written without a newline.
    testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() +
                                     "'\nprintf '%s' \"$PATH\" > '" + (dir_ / "path").string() +
                                     "'\n" + body + "\n");
    // Without the execute permission the spawn itself would fail.
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
  }
  // Returns null after recording a failure, so callers assert the handle before using it.
  std::shared_ptr<Tunnel> start(const std::string& program,
                                std::optional<std::string> path = std::nullopt) {
    auto tunnel =
        run_task(rt_, spawn_tunnel(rt_.executor(), program, path, "me@box", 51000, 4317));
    EXPECT_TRUE(tunnel) << tunnel.error().message();
    return tunnel ? *tunnel : nullptr;
  }
  // Waits for the forward's end; the bound only ends a failing test.
  bool ends(Tunnel& tunnel) {
    return testing::eventually([&] { return tunnel_has_ended(tunnel); }, 60s);
  }

  // Declared before the runtime and therefore destroyed after it, so the script's directory
  // outlives whatever still runs there.
  testing::TempDir dir_;
  Runtime rt_{2};
};

TEST_F(FakeSshTunnel, AForwardThatDiesLeavesItsLastWords) {
  auto tunnel = start(fake_ssh("echo 'bind [127.0.0.1]:51000: Address already in use' >&2\n"
                               "echo '  Could not request local forwarding.  ' >&2\nexit 255"),
                      "/custom/bin");
  ASSERT_TRUE(tunnel);
  ASSERT_TRUE(ends(*tunnel));
  // White space goes from the end of the whole output but not from inside it: the second line
  // keeps its two leading spaces.
  EXPECT_EQ(run_task(rt_, tunnel_exit_output(tunnel)),
            "bind [127.0.0.1]:51000: Address already in use\n  Could not request local "
            "forwarding.");
  std::string args;
  // Rebuilds the layout that the script writes, each argument followed by a newline.
  for (const auto& a : tunnel_args("me@box", 51000, 4317)) args += a + "\n";
  EXPECT_EQ(testing::read_file(dir_ / "args"), args);
  EXPECT_EQ(testing::read_file(dir_ / "path"), "/custom/bin");
  EXPECT_EQ(tunnel->local_port, 51000);
  ASSERT_TRUE(tunnel->pid);
  // Ended forwards can be stopped, twice, and then have nothing more to say.
  stop_tunnel(*tunnel);
  stop_tunnel(*tunnel);
  EXPECT_TRUE(tunnel_has_ended(*tunnel));
  EXPECT_EQ(run_task(rt_, tunnel_exit_output(tunnel)), "");
}

TEST_F(FakeSshTunnel, OnlyTheLast8KiBOfStderrAreKept) {
  // Writes 20000 times `x` and then END, well over the limit, so the beginning has to be dropped
  // and the end kept.
  auto tunnel = start(fake_ssh("head -c 20000 /dev/zero | tr '\\0' x >&2; echo END >&2; exit 1"));
  ASSERT_TRUE(tunnel);
  ASSERT_TRUE(ends(*tunnel));
  const std::string said = run_task(rt_, tunnel_exit_output(tunnel));
  EXPECT_LE(said.size(), 8192u);
  EXPECT_TRUE(said.ends_with("xxxEND")) << said.substr(said.size() - 20);
}

TEST_F(FakeSshTunnel, ARunningForwardSaysNothingAndStopsWhenDropped) {
  // With `exec`, sleep takes the place of the shell and keeps its pid. Otherwise ending the shell
  // could leave sleep running on its own.
  auto tunnel = start(fake_ssh("echo starting >&2\nexec sleep 60"));
  ASSERT_TRUE(tunnel);
  // Gives the child time to write its line, so the empty output below comes from the forward still
  // running and not from a child that has not spoken yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(tunnel_has_ended(*tunnel));
  EXPECT_EQ(run_task(rt_, tunnel_exit_output(tunnel)), "");
  // The pid is copied out first, because the next line gives up the handle it is read from.
  const pid_t pid = static_cast<pid_t>(*tunnel->pid);
  tunnel.reset();
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(FakeSshTunnel, AKilledChildIsNoticed) {
  auto tunnel = start(fake_ssh("exec sleep 60"));
  ASSERT_TRUE(tunnel);
  // The signal comes from outside the tunnel's own functions, so the end has to be noticed by
  // watching the child.
  ASSERT_EQ(::kill(static_cast<pid_t>(*tunnel->pid), SIGKILL), 0);
  ASSERT_TRUE(ends(*tunnel));
  EXPECT_EQ(run_task(rt_, tunnel_exit_output(tunnel)), "");
}

TEST_F(FakeSshTunnel, AMissingProgramIsTheSystemsError) {
  // Calls spawn_tunnel directly, as `start` would count the expected failure as a test failure.
  auto tunnel = run_task(rt_, spawn_tunnel(rt_.executor(), (dir_ / "no-ssh").string(),
                                            std::nullopt, "me@box", 51000, 4317));
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().value(), ENOENT);
}

}  // namespace
}  // namespace tessellon::shell

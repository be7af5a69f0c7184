// The wording of ssh failures, ended forwards and tool runs over ssh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/connections/ssh_failure_text.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

// Feeds raw ssh stderr to describe_ssh_failure and compares the sentence shown to the user. `box`
// serves as both the name in the text and the target in the suggested command.
TEST(SshFailureText, SshStderrWording) {
  struct Case {
    std::string stderr_text;
    std::string text;
  };
  // Known failures get their own sentence. Otherwise the last line that is not blank is quoted,
  // without a leading `ssh: ` or trailing dots: of `first line` and the
  // `kex_exchange_identification` line followed by blanks, the second is used. Text made of
  // nothing but white space counts as no reason.
  const std::vector<Case> cases = {
      {"Host key verification failed.\r\n",
       "This computer has never connected to box. Connect once from a terminal: ssh box"},
      {"me@box: Permission denied (publickey).\n",
       "SSH can’t sign in to box without asking for a password or a passphrase. Connect once "
       "from a terminal: ssh box"},
      {"ssh: Could not resolve hostname box: Name or service not known\n",
       "SSH can’t find box. Check the name, or your network."},
      {"ssh: connect to host box port 22: Connection refused\r\n",
       "SSH can’t reach box: connect to host box port 22: Connection refused"},
      {"first line\nkex_exchange_identification: Connection closed by remote host...\n\n  \n",
       "SSH can’t reach box: kex_exchange_identification: Connection closed by remote host"},
      {"", "SSH can’t reach box: no reason given"},
      {" \n\r\n", "SSH can’t reach box: no reason given"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_ssh_failure(c.stderr_text, "box"), c.text) << c.stderr_text;
  }
}

TEST(SshFailureText, EndedForwardWording) {
  // The cause is in the first line, while the last one says just that forwarding failed. Quoting
  // the last line would hide the taken port, so the whole output has to be searched.
  const auto busy = describe_tunnel_exit(
      "bind [127.0.0.1]:51000: Address already in use\r\nchannel_setup_fwd_listener_tcpip: "
      "cannot listen to port: 51000\r\nCould not request local forwarding.",
      "Build box", "me@box");
  EXPECT_EQ(busy, (ConnectFailure{"The local port is already taken. Try again.",
                                  ConnectionStep::Tunnel}));
  // The label and the target differ here to show which one is used: the command to type needs the
  // real target `me@box`, while the closed connection below is named by its label.
  EXPECT_EQ(describe_tunnel_exit("Host key verification failed.", "Build box", "me@box"),
            (ConnectFailure{"This computer has never connected to me@box. Connect once from a "
                            "terminal: ssh me@box",
                            ConnectionStep::Tunnel}));
  // An ssh that ended without a word is taken as a connection that closed, not as a host out of
  // reach.
  EXPECT_EQ(describe_tunnel_exit("  \n", "Build box", "me@box"),
            (ConnectFailure{"The connection to Build box closed.", ConnectionStep::Tunnel}));
}

// Checks both halves of a remote failure: the sentence, and the connection step it is blamed on.
TEST(SshFailureText, RemoteRunWording) {
  using cli::CliError;
  namespace e = cli::error;
  // Every failure built here names the command `desktop hello`, whatever the phase of its row. An
  // absent code means that the process was ended by a signal.
  const auto ssh_failed = [](std::optional<std::int32_t> code, std::string err) {
    return CliError(e::Failed{"desktop hello", std::move(err), code, std::nullopt});
  };
  // ENOENT from starting the program means that there is no ssh on this computer, which needs
  // other advice than a tool missing on the remote one.
  const auto no_such_file = error_code(ENOENT, boost::system::system_category());
  struct Case {
    CliError error;
    RemotePhase phase;
    ConnectFailure failure;
  };
  // The rows pin down an order of precedence. Exit code 255 is judged as ssh's failure even with
  // `command not found` in the output. After that, either code 127 or a not-found message in any
  // letter case means that the tool is not installed, so code 1 or 2 is enough with the right
  // text. An unreadable reply means an old tool while saying hello, but a service that did not
  // start in the Start phase.
  const std::vector<Case> cases = {
      {e::Spawn{"ssh", no_such_file}, RemotePhase::Hello,
       {"This computer has no ssh command. Install OpenSSH, then check again.",
        ConnectionStep::Ssh}},
      {e::TimedOut{"desktop hello", 20s}, RemotePhase::Start,
       {"Build box didn’t answer in time.", ConnectionStep::Ssh}},
      // 255 is ssh's own failure, whatever the tool printed.
      {ssh_failed(255, "tessellon: command not found\nHost key verification failed.\n"),
       RemotePhase::Hello,
       {"This computer has never connected to me@box. Connect once from a terminal: ssh me@box",
        ConnectionStep::Ssh}},
      {ssh_failed(127, ""), RemotePhase::Hello,
       {"tessellon isn’t installed on Build box. Install it there, then check again.",
        ConnectionStep::Cli}},
      {ssh_failed(1, "zsh: command not found: tessellon\n"), RemotePhase::Start,
       {"tessellon isn’t installed on Build box. Install it there, then check again.",
        ConnectionStep::Cli}},
      {ssh_failed(2, "bash: line 1: Tessellon: Not Found\n"), RemotePhase::Hello,
       {"tessellon isn’t installed on Build box. Install it there, then check again.",
        ConnectionStep::Cli}},
      {e::BadReply{"desktop hello", "no output"}, RemotePhase::Hello,
       {"tessellon on Build box is too old for this app. Update it there, then check again.",
        ConnectionStep::Cli}},
      {e::BadReply{"daemon start", "no output"}, RemotePhase::Start,
       {"The service on Build box didn’t start. `tessellon daemon start` answered in a shape this "
        "app does not understand (no output).",
        ConnectionStep::Daemon}},
      {e::Cancelled{}, RemotePhase::Start,
       {"The service on Build box didn’t start. Cancelled.", ConnectionStep::Daemon}},
      {ssh_failed(3, "boom\n"), RemotePhase::Hello,
       {"tessellon on Build box didn’t answer. `tessellon desktop hello` failed: boom",
        ConnectionStep::Cli}},
      // Ended by a signal: not ssh's 255.
      {ssh_failed(std::nullopt, ""), RemotePhase::Hello,
       {"tessellon on Build box didn’t answer. `tessellon desktop hello` was stopped.",
        ConnectionStep::Cli}},
  };
  for (const auto& c : cases) {
    // The expected message is printed on a mismatch, as the table has no names for its rows.
    EXPECT_EQ(describe_remote_failure(c.error, "Build box", "me@box", c.phase), c.failure)
        << c.failure.message;
  }
}

}  // namespace
}  // namespace tessellon::shell

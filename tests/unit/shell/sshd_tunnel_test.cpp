// The forward and the failure wording against the real OpenSSH client and server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "cli/remote_session.hpp"
#include "cli/ssh_route.hpp"
#include "fixtures/sshd_harness.hpp"
#include "loopback_listener.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/connections/ssh_failure_text.hpp"
#include "shell/connections/ssh_target.hpp"
#include "shell/connections/ssh_tunnel.hpp"
#include "tcp_test_server.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_task;

// The name shown to the user. It differs from the ssh target, so the tests can tell which of the
// two a message uses.
constexpr std::string_view kLabel = "Build box";

// One HTTP request to 127.0.0.1:port; the whole answer, or none when nothing listens there.
std::optional<std::string> http_get(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed first, so the padding in the structure holds no stray bytes.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection is an ordinary answer here, given back as none and not as a test failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string answer;
  char chunk[1024];
  // Reads until the server closes the connection and does not look at Content-Length. The reply
  // therefore has to come with `Connection: close`, or this loop would keep waiting.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
  ::close(fd);
  return answer;
}

// True when process `pid` itself listens on 127.0.0.1 at `port`: the socket table's listening
// socket there is one of its descriptors. Asks nothing of the port, so it never reaches (nor
// takes) another program's server that got the port first.
bool listens_on(pid_t pid, std::uint16_t port) {
  std::set<std::string> sockets;  // as the descriptors link to them, "socket:[INODE]"
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "N: LOCAL_ADDR:PORT REMOTE_ADDR:PORT ST QUEUES TIMER RETRANSMITS UID TIMEOUT INODE", in hex.
    std::istringstream fields(line);
    // Read as plain words; the paired columns, such as the queues, are joined by a colon and so
    // count as one word. A listening socket has state 0A. On a little-endian machine port 51000
    // gives the local address `0100007F:C738`.
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // The address is printed as the number its bytes in network order make here.
    if (state != "0A" || local != fmt::format("{:08X}:{:04X}", htonl(INADDR_LOOPBACK), port))
      continue;
    sockets.insert("socket:[" + inode + "]");
  }
  // With no listener at the address there is nothing to look up in the process's descriptors.
  if (sockets.empty()) return false;
  std::error_code ec;
  // The error code form does not throw when the process has ended and its directory is gone; the
  // loop stops and the answer is false.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    // A descriptor may close between listing and reading it. Its link then reads as an empty path,
    // which matches nothing, and the search goes on.
    std::error_code link_ec;
    if (sockets.contains(fs::read_symlink(it->path(), link_ec).string())) return true;
  }
  return false;
}

// Changes the first match and returns the text as it was when there is none, so `from` must be
// spelled exactly as the harness writes it in its config.
std::string replace_line(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Starts a real sshd for each test and forwards through the real ssh client. `forward` starts a
// child, `listening_forward` waits until it is usable, and `ending` waits for its end and turns
// the output into the user's sentence.
class RealSshTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    // HOME points here for the server, so a login shell reads this profile and not the one of
    // whoever runs the tests. The remote PATH is then the same on every machine, which the test
    // for a missing tool depends on.
    testing::write_file(home / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
    // A machine where sshd cannot start skips the tests rather than failing them. The skip leaves
    // SetUp, so `server_` stays null, but no test body runs to use it.
    auto server = testing::SshdServer::start({{{"HOME", home.string()}, {"SHELL", "/bin/sh"}}});
    if (!server)
      GTEST_SKIP() << "sshd cannot start here, so this test cannot run: " << server.error();
    server_ = std::move(*server);
  }

  // An ssh program like the harness's, with its config changed by `edit`.
  std::string ssh_with(const std::function<std::string(std::string)>& edit) {
    // The counter gives each call its own pair of files, `ssh_config_1` with `ssh_1` and so on, so
    // several variants can be in use in one test.
    const fs::path config = dir_ / ("ssh_config_" + std::to_string(++variants_));
    testing::write_file(config, edit(testing::read_file(server_->dir() / "ssh_config")));
    const fs::path program = dir_ / ("ssh_" + std::to_string(variants_));
    // `-F` makes ssh read this config in place of the user's own, and `"$@"` passes the tunnel's
    // arguments on unchanged. With `exec` the tunnel's pid is that of ssh itself, which
    // `listens_on` needs.
    testing::write_file(program,
                        "#!/bin/sh\nexec /usr/bin/ssh -F '" + config.string() + "' \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
  }

  std::shared_ptr<Tunnel> forward(const std::string& program, const std::string& target,
                                  std::uint16_t local, std::uint16_t remote) {
    auto tunnel =
        run_task(rt_, spawn_tunnel(rt_.executor(), program, std::nullopt, target, local, remote));
    // Says only that the child was started. ssh may still fail to sign in or to bind the port
    // afterwards.
    EXPECT_TRUE(tunnel) << tunnel.error().message();
    if (!tunnel) return nullptr;
    // Kept for TearDown, which checks that the process is gone whatever the test did with the
    // tunnel.
    pids_.push_back(static_cast<pid_t>(*(*tunnel)->pid));
    return *tunnel;
  }

  struct Forward {
    std::shared_ptr<Tunnel> tunnel;
    std::uint16_t local = 0;
  };

  // A forward from a free local port to `remote`, once ssh listens there. The port is free when
  // chosen but ssh binds it only once signed in, so a server of a test running beside this one
  // may take it first: ssh then ends on the taken port, and the forward starts again on another.
  std::optional<Forward> listening_forward(const std::string& program, const std::string& target,
                                           std::uint16_t remote) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::uint16_t local = free_port();
      auto tunnel = forward(program, target, local, remote);
      if (!tunnel) return std::nullopt;
      const auto pid = static_cast<pid_t>(*tunnel->pid);
      bool listens = false;
      // Stops waiting on either outcome, the port listening or the child ended. `listens` keeps
      // which one it was, so the result of the wait itself is not needed.
      testing::eventually(
          [&] { return (listens = listens_on(pid, local)) || tunnel_has_ended(*tunnel); });
      if (listens) return Forward{tunnel, local};
      // Reached when ssh ended or the wait ran out. In the second case `ending` gives it up to 15
      // more seconds before this counts as a failure.
      const auto failure = ending(tunnel, target);
      if (!failure) {
        ADD_FAILURE() << "ssh neither listened nor ended; sshd said:\n" << server_->log();
        return std::nullopt;
      }
      // A taken port is the one ending worth another try. Anything else would happen again on the
      // next port, so it is reported at once with the server's log.
      if (failure->message != "The local port is already taken. Try again.") {
        ADD_FAILURE() << "the forward ended: " << failure->message << "\nsshd said:\n"
                      << server_->log();
        return std::nullopt;
      }
    }
    ADD_FAILURE() << "each of " << kAttempts << " local ports was taken before ssh bound it";
    return std::nullopt;
  }

  // What the service at the forward's far end answers: a body no other program gives.
  std::string service_reply() const {
    // Content-Length is the token's own size. `Connection: close` matters too, since http_get
    // reads until the connection ends.
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       token_.size(), token_);
  }

  std::uint16_t free_port() {
    // The reservation is a local object, so the port is free again on return and ssh can bind it.
    // The price is a short time in which another process may take it.
    auto port = reserve_local_port(std::nullopt);
    EXPECT_TRUE(port);
    return port->port();  // released when it goes
  }

  // How an ended forward is worded, or none when it still runs after 15 s.
  std::optional<ConnectFailure> ending(const std::shared_ptr<Tunnel>& tunnel,
                                       const std::string& target) {
    // Uses the steady clock, so a change of the system time cannot stretch or cut the wait.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!tunnel_has_ended(*tunnel)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    // Read only after the end, as a running forward gives no output.
    const std::string said = run_task(rt_, tunnel_exit_output(tunnel));
    return describe_tunnel_exit(said, kLabel, target);
  }

  // By now the locals of the test body are gone, and with them its handles on the tunnels, so each
  // ssh should have been stopped.
  void TearDown() override {
    // No ssh is left behind by any test.
    for (pid_t pid : pids_) EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }

  testing::TempDir dir_;
  Runtime rt_{2};
  std::unique_ptr<testing::SshdServer> server_;
  std::vector<pid_t> pids_;
  int variants_ = 0;
  // The process id and a random number make the reply unique to this test, so an answer from some
  // other server on the same port cannot pass for it.
  const std::string token_ =
      fmt::format("tessellon-test-{}-{}", ::getpid(), std::random_device{}());
};

TEST_F(RealSshTunnel, AForwardCarriesAnHttpRequestEndToEnd) {
  testing::TcpTestServer service({service_reply()});
  // The service is started first and its port is the far end of the forward, so a request can be
  // answered as soon as ssh listens.
  const auto up = listening_forward(server_->ssh_program(), server_->target(), service.port());
  ASSERT_TRUE(up);
  const auto answer = http_get(up->local);
  // The blank line before the token shows that it is the whole body. The server's log is printed
  // on failure, as the cause is often on that side.
  ASSERT_TRUE(answer && answer->ends_with("\r\n\r\n" + token_))
      << answer.value_or("(refused)") << "\nsshd said:\n" << server_->log();
  // Seen from the service, this proves that the request came through the tunnel and not just that
  // some answer came back.
  EXPECT_TRUE(service.received().starts_with("GET /health HTTP/1.1\r\n"));
  EXPECT_FALSE(tunnel_has_ended(*up->tunnel));
  stop_tunnel(*up->tunnel);
  // Checked without waiting: stop_tunnel has to leave the tunnel ended by the time it returns.
  EXPECT_TRUE(tunnel_has_ended(*up->tunnel));
}

// ssh takes the bracketed address form only as "-p PORT" and "user@addr".
TEST_F(RealSshTunnel, ABracketedAddressTargetConnects) {
  // This target is an address and not the host name from the config, so ssh would look up the
  // server's key under that address. The alias sends the lookup to the name in the harness's known
  // hosts.
  const std::string program = ssh_with([](std::string config) {
    return config + "  HostKeyAlias tessellon-sshd\n";  // under "Host *", the last section
  });
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const auto target = parse_ssh_target(fmt::format("ssh://{}@[::ffff:127.0.0.1]:{}", pw->pw_name,
                                                    server_->port()));
  ASSERT_TRUE(target);
  testing::TcpTestServer service({service_reply()});
  const auto up = listening_forward(program, *target, service.port());
  ASSERT_TRUE(up);
  const auto answer = http_get(up->local);
  EXPECT_TRUE(answer && answer->ends_with("\r\n\r\n" + token_))
      << answer.value_or("(refused)") << "\nsshd said:\n" << server_->log();
}

TEST_F(RealSshTunnel, EachFailureIsWordedFromSshsOwnStderr) {
  const std::string dir = server_->dir().string();
  const std::string target = server_->target();
  const std::string hint = "Connect once from a terminal: ssh " + target;
  // Refuses for the whole test: a port only released could be another test's server by then.
  const testing::HeldPort refusing(0);
  ASSERT_TRUE(refusing.held());

  struct Case {
    std::string name;
    std::string program;
    std::string target;
    std::string text;
  };
  // Each variant spoils one setting of a config that otherwise works, so the failure has a single
  // cause. An empty `text` marks the refused port, whose message holds an address and port that
  // differ between runs. The `.invalid` ending is reserved and does not resolve.
  const std::vector<Case> cases = {
      {"unknown host key",
       ssh_with([&](std::string c) {
         // With an empty list of known hosts the server's key is unknown, and in batch mode ssh
         // cannot ask whether to accept it.
         return replace_line(c, "UserKnownHostsFile " + dir + "/known_hosts",
                             "UserKnownHostsFile /dev/null");
       }),
       target, "This computer has never connected to " + target + ". " + hint},
      {"permission denied",
       ssh_with([&](std::string c) {
         // The server's host key is a readable private key, so ssh does offer it, but it is not
         // the key this user may sign in with.
         return replace_line(c, "IdentityFile " + dir + "/client_key",
                             "IdentityFile " + dir + "/host_key");
       }),
       target,
       "SSH can’t sign in to " + target +
           " without asking for a password or a passphrase. " + hint},
      {"refused port",
       ssh_with([&](std::string c) {
         // The port comes from the held one above, so the connection is refused and does not reach
         // a server.
         return replace_line(c, "Port " + std::to_string(server_->port()),
                             "Port " + std::to_string(refusing.port()));
       }),
       target, ""},
      {"unknown host", server_->ssh_program(), "tessellon-no-such-host.invalid",
       "SSH can’t find tessellon-no-such-host.invalid. Check the name, or your network."},
  };
  for (const auto& c : cases) {
    // ssh fails before anything could use the forward, so the remote port needs no service behind
    // it.
    auto tunnel = forward(c.program, c.target, free_port(), 4317);
    ASSERT_TRUE(tunnel) << c.name;
    const auto failure = ending(tunnel, c.target);
    ASSERT_TRUE(failure) << c.name << " did not end the forward";
    EXPECT_EQ(failure->step, ConnectionStep::Tunnel) << c.name;
    if (c.text.empty()) {
      // Checks both ends of the sentence and leaves out the middle, where the address and port
      // stand.
      EXPECT_TRUE(failure->message.starts_with("SSH can’t reach " + target + ": connect to host "))
          << failure->message;
      EXPECT_TRUE(failure->message.ends_with("Connection refused")) << failure->message;
    } else {
      EXPECT_EQ(failure->message, c.text) << c.name;
    }
  }
}

TEST_F(RealSshTunnel, ABusyLocalPortIsWordedAsSuch) {
  // The reservation lives to the end of the test and keeps the port taken. ssh signs in, cannot
  // bind it and ends.
  auto busy = reserve_local_port(std::nullopt);
  ASSERT_TRUE(busy);
  auto tunnel = forward(server_->ssh_program(), server_->target(), busy->port(), 4317);
  ASSERT_TRUE(tunnel);
  const auto failure = ending(tunnel, server_->target());
  ASSERT_TRUE(failure) << "the forward did not end";
  EXPECT_EQ(*failure,
            (ConnectFailure{"The local port is already taken. Try again.", ConnectionStep::Tunnel}));
}

TEST_F(RealSshTunnel, KillingTheSshChildIsNoticed) {
  testing::TcpTestServer service({service_reply()});
  const auto up = listening_forward(server_->ssh_program(), server_->target(), service.port());
  ASSERT_TRUE(up);
  const auto& tunnel = up->tunnel;
  // SIGKILL leaves ssh no chance to write a reason, so the wording has to fall back to the plain
  // closed connection.
  ASSERT_EQ(::kill(static_cast<pid_t>(*tunnel->pid), SIGKILL), 0);
  const auto failure = ending(tunnel, server_->target());
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (ConnectFailure{"The connection to Build box closed.",
                                      ConnectionStep::Tunnel}));
}

TEST_F(RealSshTunnel, AMissingRemoteToolIsWordedAsSuch) {
  auto route = ssh_route(server_->ssh_program(), server_->target());
  // Signing in works and the remote shell then finds no tool on its short PATH. The failure
  // therefore belongs to the Cli step and not to the Ssh step.
  auto session = run_task(rt_, cli::remote_hello_session(cli::remote_tool(route)));
  ASSERT_FALSE(session);
  EXPECT_EQ(describe_remote_failure(session.error(), kLabel, server_->target(), RemotePhase::Hello),
            (ConnectFailure{"tessellon isn’t installed on Build box. Install it there, then check "
                            "again.",
                            ConnectionStep::Cli}))
      << cli::cli_error_text(session.error());
}

TEST_F(RealSshTunnel, AnUnknownHostKeyFailsTheRemoteRunAtTheSshStep) {
  const std::string dir = server_->dir().string();
  // The same spoiled setting as in the forward test, but here through a remote tool run. The
  // wording is the same while the step is Ssh instead of Tunnel.
  auto route = ssh_route(ssh_with([&](std::string c) {
                           return replace_line(c, "UserKnownHostsFile " + dir + "/known_hosts",
                                               "UserKnownHostsFile /dev/null");
                         }),
                         server_->target());
  auto session = run_task(rt_, cli::remote_hello_session(cli::remote_tool(route)));
  ASSERT_FALSE(session);
  EXPECT_EQ(describe_remote_failure(session.error(), kLabel, server_->target(), RemotePhase::Hello),
            (ConnectFailure{"This computer has never connected to tessellon-sshd. Connect once "
                            "from a terminal: ssh tessellon-sshd",
                            ConnectionStep::Ssh}));
}

}  // namespace
}  // namespace tessellon::shell

// Loopback ports for forwards, and ending a forward that a previous run left on the saved port.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runtime/child_process.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/connections/stale_forward.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Free means that the port can be held at this moment. The hold is a temporary that goes away with
// the return, so nothing keeps the port afterwards and the answer can be outdated at once.
bool port_free(std::uint16_t port) {
  return hold_local_port(port).has_value();
}

TEST(LocalPort, PrefersTheSavedPortAndFallsBackToAnyFreeOne) {
  auto any = reserve_local_port(std::nullopt);
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_NE(any->port(), 0);
  const std::uint16_t port = any->port();
  EXPECT_FALSE(port_free(port));  // held while reserved

  auto other = reserve_local_port(port);  // busy: another port
  ASSERT_TRUE(other);
  EXPECT_NE(other->port(), port);
  EXPECT_FALSE(hold_local_port(port));

  // Closing gives the port back to the system, but the object still reports its number. That lets
  // the test ask for the same port again while `other` keeps a different one.
  any->close();
  EXPECT_EQ(any->port(), port);
  auto again = reserve_local_port(port);  // free again: that port
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port(), port);

  // Binding port 0 asks the system to choose a port, so a saved 0 must come back as a real number.
  auto zero = reserve_local_port(0);
  ASSERT_TRUE(zero);
  EXPECT_NE(zero->port(), 0);
}

TEST(LocalPort, ListeningIsReadFromTheSocketTables) {
  // Rows in the layout of /proc/net/tcp: addresses and ports are hexadecimal, and state 0A means
  // listening while 01 means connected. The last row has the longer IPv6 address, with port 0016,
  // which is 22.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue\n"
      "   0: 0100007F:1F90 0100007F:C62E 01 00000000:00000000\n"    // 8080, connected
      "   1: 0100007F:C62E 0100007F:1F90 0A 00000000:00000000\n"    // 50734, listening
      "   2: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A 0\n";
  // 8080 is the local port of a connected row and the remote port of a listening one. Neither
  // counts: the local port and state 0A must meet in one row.
  EXPECT_FALSE(socket_table_listens(table, 8080));
  EXPECT_TRUE(socket_table_listens(table, 50734));
  EXPECT_TRUE(socket_table_listens(table, 22));
  EXPECT_FALSE(socket_table_listens("  sl  local_address rem_address   st\n", 22));
  // One row has a port that is not hexadecimal, the other ends after the address. Asking for port
  // 0 catches a parser that turns unreadable text into 0.
  EXPECT_FALSE(socket_table_listens("   0: 0100007F:zz 0100007F:0 0A\n   1: 0100007F\n", 0));

  auto held = reserve_local_port(std::nullopt);
  ASSERT_TRUE(held);
  const std::uint16_t port = held->port();
  EXPECT_TRUE(local_port_listens(port));
  held->close();
  EXPECT_FALSE(local_port_listens(port));
}

TEST(StaleForward, RecognisesOnlyThisAppsForwardOfThatPort) {
  const auto ours = [](const std::string& line) {
    return is_leftover_forward(command_line_words(line), 51000);
  };
  // The kernel separates the words of /proc/<pid>/cmdline with NUL characters. The string is built
  // piece by piece because a plain literal converted to a string would end at its first NUL.
  std::string proc_form = "ssh";
  for (const char* word : {"-N", "-o", "BatchMode=yes", "-L", "127.0.0.1:51000:127.0.0.1:4317",
                           "--", "box"}) {
    proc_form += '\0';
    proc_form += word;
  }
  EXPECT_TRUE(ours(proc_form));
  EXPECT_TRUE(ours("ssh -N -o BatchMode=yes -L 127.0.0.1:51000:127.0.0.1:4317 -- box"));
  EXPECT_FALSE(ours("ssh -N -o BatchMode=yes -L 127.0.0.1:51001:127.0.0.1:4317 -- box"));
  // 510000 begins with the digits of 51000 but is a different number.
  EXPECT_FALSE(ours("ssh -N -L 127.0.0.1:510000:127.0.0.1:4317 -- box"));
  EXPECT_FALSE(ours("ssh -o BatchMode=yes -L 127.0.0.1:51000:127.0.0.1:4317 -- box"));
  EXPECT_FALSE(ours("ssh -N -L127.0.0.1:51000:127.0.0.1:4317 -- box"));
  // ssh takes words after the host as the remote command, so this -L is no option of ssh.
  EXPECT_FALSE(ours("ssh -N -- box -L 127.0.0.1:5100:127.0.0.1:4317"));
  // Kernel threads have an empty command line, so a pid can lead to no words at all.
  EXPECT_FALSE(ours(""));
}

// For kill(), 0 means the caller's own process group, and 4294967295 turns into -1, every process
// it may signal. 2147483648 is one above the largest signed 32-bit pid, and 1 is the init process.
// The empty log shows that none of them gets as far as the warning about ending a forward.
TEST(StaleForward, PidsOutsideTheRangeAreNeverLookedAt) {
  testing::LogCapture log;
  for (std::uint32_t pid : {0u, 1u, 2147483648u, 4294967295u}) {
    EXPECT_FALSE(end_leftover_forward(pid, 51000)) << pid;
  }
  EXPECT_TRUE(log.lines().empty());
}

// A process that listens on a port, with a command line of our choosing.
class PortHolder {
 public:
  // Returns once the script listens, has ended, or the wait runs out. A failed spawn leaves
  // `child_` empty, so callers check `lost_port()` and then `alive()` before they use the pid.
  PortHolder(Runtime& rt, std::uint16_t port, const std::vector<std::string>& extra_words) {
    process::Command command;
    command.program = "python3";
    // With -c, Python puts the port in sys.argv[1] and the ready file's path in sys.argv[2]. The
    // file is made only after listen(), so its existence proves that the port is taken by this
    // script.
    command.args = {"-c",
                    "import socket,sys,time\n"
                    "s=socket.socket()\n"
                    "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                    "try:\n"
                    "  s.bind(('127.0.0.1',int(sys.argv[1])))\n"
                    "except OSError:\n"
                    "  sys.exit(3)\n"
                    "s.listen()\n"
                    "open(sys.argv[2],'w').close()\n"
                    "time.sleep(60)\n",
                    std::to_string(port), ready_.string()};
    // These words follow the two the script reads, so they change nothing but the command line
    // that others see.
    for (const auto& w : extra_words) command.args.push_back(w);
    command.out = process::Stdio::Pipe;
    command.err = process::Stdio::Null;
    auto child = testing::run_task(rt, process::spawn(rt.executor(), std::move(command)));
    if (!child) return;
    child_.emplace(std::move(*child));
    // Wait until it listens; python can take seconds to start on a loaded machine. The port is
    // the holder's only once it says so: a server of a test run beside this one may take it first.
    for (int i = 0; i < 3000 && !std::filesystem::exists(ready_) && alive(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // Exit code 3 comes from a failed bind only. An early end for another reason leaves
    // `lost_port_` false, so the test fails on `alive()` instead of being skipped.
    if (!alive()) {
      auto polled = child_->try_wait();
      lost_port_ = polled && polled->has_value() && (*polled)->code == 3;
    }
  }
  ~PortHolder() {
    std::error_code ignored;
    std::filesystem::remove(ready_, ignored);
    if (!child_) return;
    child_->kill();
    // Gone before the next holder binds the same port.
    while (alive()) std::this_thread::sleep_for(5ms);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // A successful poll without an exit status means the process still runs. A failed poll counts as
  // ended, which also keeps the destructor's loop from spinning on it.
  bool alive() {
    if (!child_) return false;
    auto polled = child_->try_wait();
    return polled && !polled->has_value();
  }
  // Waits for the holder's end; the bound only ends a failing test.
  bool dies() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return !alive();
  }
  // Needs a child that was started; there is no check for an empty `child_`.
  std::uint32_t pid() const { return static_cast<std::uint32_t>(child_->pid()); }
  // Another program took the port before the holder could bind it.
  bool lost_port() const { return lost_port_; }

 private:
  // The process id keeps simultaneous test runs apart and the counter keeps holders within one run
  // apart, so no holder mistakes another's file for its own.
  std::filesystem::path ready_ = std::filesystem::temp_directory_path() /
                                 ("tessellon-port-holder-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(next_holder()));
  std::optional<process::Child> child_;  // killed when the test ends
  bool lost_port_ = false;

  static int next_holder() {
    static std::atomic<int> count{0};
    return ++count;
  }
};

class StaleForwardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
    // The probe lets go of the port when SetUp returns, so `port_` is likely free but not
    // reserved. That is why each test checks `lost_port()`.
    auto probe = reserve_local_port(std::nullopt);
    ASSERT_TRUE(probe);
    port_ = probe->port();
  }
  Connection saved(std::optional<std::uint32_t> pid) const {
    return Connection{"box", "Box", "me@box", port_, pid};
  }
  // The holder runs as python3, so these words, not the program's name, are what marks it as a
  // leftover forward.
  std::vector<std::string> forward_words(std::uint16_t port) const {
    return {"-N", "-o", "BatchMode=yes", "-L",
            "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:4317", "--", "box"};
  }

  Runtime rt_{2};
  std::uint16_t port_ = 0;
};

TEST_F(StaleForwardProcess, ALeftoverForwardIsEndedAndItsPortReused) {
  PortHolder holder(rt_, port_, forward_words(port_));
  if (holder.lost_port()) GTEST_SKIP() << "another program took port " << port_ << " first";
  ASSERT_TRUE(holder.alive());
  testing::LogCapture log;
  auto reserved = run_task(rt_, reserve_connect_port(saved(holder.pid())));
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->port(), port_);
  // The port is free as the killed holder's files close, a moment before it can be waited for.
  EXPECT_TRUE(holder.dies());
  EXPECT_TRUE(log.contains("warning: ending the forward a previous run left on local port " +
                           std::to_string(port_)));
}

TEST_F(StaleForwardProcess, AnotherProgramOnTheSavedPortSurvives) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::uint32_t> pid_override;
  };
  // A forward of another port, a command line without -N, no pid, and pid 1.
  auto other_port = forward_words(static_cast<std::uint16_t>(port_ + 1));
  auto without_n = forward_words(port_);
  without_n.erase(without_n.begin());
  // The last two command lines match the saved port fully, so only the pid, 0 or 1, keeps the
  // holder alive.
  const std::vector<Case> cases = {
      {other_port, std::nullopt}, {without_n, std::nullopt}, {forward_words(port_), 0u},
      {forward_words(port_), 1u}};
  // The holder is destroyed at the end of each turn and waits for its process to end, so the next
  // one can bind the same port.
  for (const auto& c : cases) {
    PortHolder holder(rt_, port_, c.words);
    if (holder.lost_port()) GTEST_SKIP() << "another program took port " << port_ << " first";
    ASSERT_TRUE(holder.alive());
    const auto pid = c.pid_override ? c.pid_override : std::optional(holder.pid());
    auto reserved = run_task(rt_, reserve_connect_port(saved(pid)));
    ASSERT_TRUE(reserved);
    EXPECT_NE(reserved->port(), port_);
    EXPECT_TRUE(holder.alive());
  }
}

TEST_F(StaleForwardProcess, APortThatStaysBusyAfterTheKillGivesAnotherPort) {
  // The leftover's command line names the saved port, but something else holds that port.
  auto other = reserve_local_port(std::nullopt);
  ASSERT_TRUE(other);
  const std::uint16_t listening = other->port();
  other->close();
  // It listens on one port while its words name `port_`, so it is recognised and ended although it
  // does not hold the saved port.
  PortHolder leftover(rt_, listening, forward_words(port_));
  if (leftover.lost_port()) GTEST_SKIP() << "another program took port " << listening << " first";
  ASSERT_TRUE(leftover.alive());
  // Held by the test itself until the end, so ending the leftover cannot free the port and the
  // reservation has to move to another one.
  auto squatter = hold_local_port(port_);
  ASSERT_TRUE(squatter);
  auto reserved =
      run_task(rt_, reserve_connect_port(saved(leftover.pid()), PortWaitTiming{5, 1ms}));
  ASSERT_TRUE(reserved);
  EXPECT_NE(reserved->port(), port_);
  EXPECT_TRUE(leftover.dies());
}

}  // namespace
}  // namespace tessellon::shell

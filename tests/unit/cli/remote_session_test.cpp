#include "cli/remote_session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;
using Scanner = FirstAnswerScanner;

// The scanner alone: where the first answer ends, fed in pieces.

Scanner::Outcome feed_all(Scanner& s, std::initializer_list<std::string_view> pieces) {
  Scanner::Outcome last = Scanner::NeedMore{};
  for (auto piece : pieces) last = s.feed(piece);
  return last;
}

TEST(FirstAnswerScanner, TheMarkerLineEndsTheAnswerWhereverTheChunksBreak) {
  Scanner s;
  auto out = feed_all(s, {"banner\n{\"a\":1}\n\n--tess", "ellon-ne", "xt--\nlater bytes"});
  ASSERT_TRUE(std::holds_alternative<Scanner::Marker>(out));
  EXPECT_EQ(std::get<Scanner::Marker>(out).answer, "banner\n{\"a\":1}\n\n");
  EXPECT_EQ(std::get<Scanner::Marker>(out).rest, "later bytes");
}

TEST(FirstAnswerScanner, OnlyAWholeTrimmedLineIsTheMarker) {
  Scanner spaced;
  auto out = spaced.feed("{}\n  --tessellon-next--\t\r\n");
  ASSERT_TRUE(std::holds_alternative<Scanner::Marker>(out));
  EXPECT_EQ(std::get<Scanner::Marker>(out).answer, "{}\n");

  Scanner inside;
  EXPECT_TRUE(std::holds_alternative<Scanner::NeedMore>(
      inside.feed("echo --tessellon-next-- here\n--tessellon-next--x\n")));
  auto ended = inside.end();
  ASSERT_TRUE(std::holds_alternative<Scanner::EarlyEnd>(ended));
  EXPECT_EQ(std::get<Scanner::EarlyEnd>(ended).output,
            "echo --tessellon-next-- here\n--tessellon-next--x\n");

  // A last line without its line end still counts.
  Scanner unterminated;
  EXPECT_TRUE(
      std::holds_alternative<Scanner::NeedMore>(unterminated.feed("{}\n--tessellon-next--")));
  EXPECT_TRUE(std::holds_alternative<Scanner::Marker>(unterminated.end()));
}

TEST(FirstAnswerScanner, TheLimitCountsEverythingUpToTheMarkerLineEnd) {
  const std::string marker = "--tessellon-next--\n";
  const std::size_t limit = 64;
  const std::string fill(limit - marker.size() - 1, 'x');  // plus its own line end

  Scanner exact(limit);
  EXPECT_TRUE(std::holds_alternative<Scanner::Marker>(exact.feed(fill + "\n" + marker)));

  Scanner over(limit);
  EXPECT_TRUE(std::holds_alternative<Scanner::Overflow>(over.feed(fill + "x\n" + marker)));

  // A line still open past the limit fails at once, without waiting for its end.
  Scanner open(limit);
  EXPECT_TRUE(std::holds_alternative<Scanner::NeedMore>(open.feed(std::string(limit, 'y'))));
  EXPECT_TRUE(std::holds_alternative<Scanner::Overflow>(open.feed("y")));

  // Bytes after the marker line do not count.
  Scanner after(limit);
  EXPECT_TRUE(std::holds_alternative<Scanner::Marker>(
      after.feed(fill + "\n" + marker + std::string(1000, 'z'))));
}

TEST(RemoteSessionScript, RunsTheHelloThenWaitsForTheGoWord) {
  auto script =
      remote_session_script({"desktop", "hello", "--json"}, {"daemon", "start", "--json"});
  ASSERT_TRUE(script);
  EXPECT_EQ(
      *script,
      R"(sh -c 'L="${SHELL:-sh}"; "$L" -lc "tessellon desktop hello --json" </dev/null || )"
      R"(exit $?; echo; echo --tessellon-next--; read go || exit 0; [ "$go" = go ] || exit 0; )"
      R"(exec "$L" -lc "tessellon daemon start --json" </dev/null')");
  // A word that cannot travel is refused, not dropped.
  EXPECT_FALSE(remote_session_script({"desktop", "hello", "$(x)"}, {"daemon"}));
}

// The whole session through the stand-in ssh, with the stand-in tool on the other side.

json start_answer() {
  return {{"url", "http://127.0.0.1:4800"},
          {"port", 4800},
          {"pid", 9},
          {"version", "1.4.2"},
          {"outcome", "started"}};
}

class RemoteSessionRun : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    other_.emplace(dir_.path());
  }
  void TearDown() override {
    end_remote_tools();
    other_.reset();
    StandinFixture::TearDown();
  }
  CliTool remote() const { return other_->tool(); }
  std::expected<RemoteHello, CliError> hello(SessionLimits limits = session_limits()) {
    return run_task(rt_, remote_hello_session(remote(), limits));
  }
  std::expected<DaemonStartResult, CliError> start(RemoteSession session) {
    return run_task(rt_, remote_continue_start(std::move(session)));
  }
  // Killing the client leaves a remote tool that never writes running, as a real server would;
  // these are ours to end.
  void end_remote_tools() {
    if (!std::filesystem::exists(record_path())) return;
    for (const auto& r : records()) ::kill(r["pid"].get<pid_t>(), SIGKILL);
  }
  pid_t ssh_pid(std::size_t call) const {
    return testing::read_records(other_->ssh_record()).at(call)["pid"].get<pid_t>();
  }
  // The verbs the remote tool ran, in order.
  std::vector<json> remote_verbs() const {
    std::vector<json> out;
    if (!std::filesystem::exists(record_path())) return out;
    for (const auto& r : records()) out.push_back(r["args"]);
    return out;
  }

  std::optional<testing::StandinRemote> other_;
};

TEST_F(RemoteSessionRun, HelloThenGoStartsTheServiceInTheSameConnection) {
  // The start's answer is pretty-printed: any of the marker's bytes in it would spoil it.
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"stdout", start_answer().dump(2) + "\n"}}}});
  auto first = hello();
  ASSERT_TRUE(first) << cli_error_text(first.error());
  EXPECT_EQ(first->hello.cli.version, "1.4.2");
  EXPECT_EQ(remote_verbs(), std::vector<json>{json({"desktop", "hello", "--json"})});

  auto second = start(std::move(first->session));
  ASSERT_TRUE(second) << cli_error_text(second.error());
  EXPECT_EQ(second->port, 4800);
  EXPECT_EQ(remote_verbs(), (std::vector<json>{json({"desktop", "hello", "--json"}),
                                               json({"daemon", "start", "--json"})}));
  const auto ssh = testing::read_records(other_->ssh_record());
  ASSERT_EQ(ssh.size(), 1u);  // one connection for both verbs
  EXPECT_EQ(ssh[0]["args"][4], "--");
  EXPECT_EQ(ssh[0]["args"][5], "dev@box");
  // Both verbs ran with no input of their own.
  EXPECT_EQ(records().at(0)["stdin_kind"], "null");
  EXPECT_EQ(records().at(1)["stdin_kind"], "null");
}

TEST_F(RemoteSessionRun, ABannerFromTheLoginShellComesBeforeTheAnswer) {
  ::setenv("FAKE_LOGIN_BANNER", "Welcome to box\nLast login: yesterday", 1);
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"stdout", start_answer().dump() + "\n"}}}});
  auto first = hello();
  ASSERT_TRUE(first) << cli_error_text(first.error());
  auto second = start(std::move(first->session));
  ASSERT_TRUE(second) << cli_error_text(second.error());
  EXPECT_EQ(second->outcome.value, DaemonStartOutcome::Started);
}

// Padding, then the hello on a line of its own, sized so that everything up to and including the
// marker line is `total` bytes.
json padded_hello(std::size_t total) {
  const std::string hello = testing::sample_hello_answer().dump();
  const std::size_t fixed = 1 + hello.size() + 1 + 1 + kSessionMarker.size() + 1;
  return {{"stdout_repeat", {{"text", "x"}, {"count", total - fixed}}},
          {"lines", json::array({"\n" + hello})}};
}

TEST_F(RemoteSessionRun, AnAnswerOfExactlyTheLimitIsAcceptedAndOneByteMoreIsNot) {
  scenario({{"desktop hello", padded_hello(kFirstAnswerLimit)}});
  auto exact = hello();
  ASSERT_TRUE(exact) << cli_error_text(exact.error());
  EXPECT_EQ(exact->hello.cli.version, "1.4.2");

  scenario({{"desktop hello", padded_hello(kFirstAnswerLimit + 1)}});
  auto over = hello();
  ASSERT_FALSE(over);
  EXPECT_EQ(cli_error_text(over.error()),
            "`tessellon desktop hello` answered in a shape this app does not understand (more "
            "output than an answer holds).");
  EXPECT_EQ(remote_verbs().size(), 2u);
}

TEST_F(RemoteSessionRun, TheOtherSidesJsonErrorIsTheFailure) {
  scenario(
      {{"desktop hello",
        {{"stdout",
          R"({"error":{"code":"HOME_NOT_WRITABLE","message":"The tool cannot write its home."}})"
          "\n"},
         {"exit", 3}}}});
  auto out = hello();
  ASSERT_FALSE(out);
  const auto& failed = std::get<error::Failed>(out.error());
  EXPECT_EQ(failed.command, "desktop hello");
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(cli_error_text(out.error()), "The tool cannot write its home.");
  EXPECT_EQ(cli_error_code(out.error()), ErrorCode::PermissionDenied);
  EXPECT_EQ(remote_verbs().size(), 1u);  // the script ended with the hello's status
}

TEST_F(RemoteSessionRun, AMissingToolOnTheOtherSideQuotesItsShell) {
  ::setenv("PATH", other_->old_path().c_str(), 1);  // no `tessellon` anywhere
  auto out = hello();
  ASSERT_FALSE(out);
  const auto& failed = std::get<error::Failed>(out.error());
  EXPECT_EQ(failed.exit_code, 127);
  EXPECT_FALSE(failed.payload);
  EXPECT_TRUE(cli_error_text(out.error()).starts_with("`tessellon desktop hello` failed: "))
      << cli_error_text(out.error());
  EXPECT_NE(cli_error_text(out.error()).find("tessellon: not found"), std::string::npos);
}

TEST_F(RemoteSessionRun, AConnectionThatFailsQuotesSsh) {
  ::setenv("FAKE_SSH_FAIL", "1", 1);
  auto out = hello();
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "`tessellon desktop hello` failed: ssh: connect to host dev@box port 22: Connection "
            "refused");
  EXPECT_EQ(std::get<error::Failed>(out.error()).exit_code, 255);
}

TEST_F(RemoteSessionRun, DroppingTheSessionRunsNoSecondVerbAndLeavesNoSsh) {
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"stdout", start_answer().dump() + "\n"}}}});
  pid_t ssh = 0;
  {
    auto first = hello();
    ASSERT_TRUE(first) << cli_error_text(first.error());
    ssh = first->session.ssh_pid();
    EXPECT_EQ(ssh, ssh_pid(0));
    EXPECT_EQ(::kill(ssh, 0), 0);
  }  // the protocol did not fit: the session goes
  EXPECT_TRUE(testing::process_gone(ssh));
  std::this_thread::sleep_for(300ms);  // time for a second verb that must not come
  EXPECT_EQ(remote_verbs(), std::vector<json>{json({"desktop", "hello", "--json"})});
}

TEST_F(RemoteSessionRun, AnswersOfTheWrongShapeNameTheirVerb) {
  scenario({{"desktop hello",
             json::array({json{{"stdout", "{\"version\":\"1\"}\n"}},
                          json{{"stdout", testing::sample_hello_answer().dump() + "\n"}}})},
            {"daemon start", {{"stdout", "started\n"}}}});
  auto bad_hello = hello();
  ASSERT_FALSE(bad_hello);
  EXPECT_EQ(std::get<error::BadReply>(bad_hello.error()).command, "desktop hello");
  EXPECT_NE(std::get<error::BadReply>(bad_hello.error()).detail.find("missing field `protocol`"),
            std::string::npos);

  auto first = hello();
  ASSERT_TRUE(first);
  auto bad_start = start(std::move(first->session));
  ASSERT_FALSE(bad_start);
  EXPECT_EQ(std::get<error::BadReply>(bad_start.error()).command, "daemon start");
}

TEST_F(RemoteSessionRun, ASecondVerbThatFailsIsTheToolsFailure) {
  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"stderr", "port 4800 is taken\n"}, {"exit", 1}}}});
  auto first = hello();
  ASSERT_TRUE(first);
  auto out = start(std::move(first->session));
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()), "`tessellon daemon start` failed: port 4800 is taken");
}

TEST_F(RemoteSessionRun, EachHalfHasItsTimeLimit) {
  // Long enough for the fake ssh (a bash script) to start and note its call on a busy machine.
  const SessionLimits quick{1500ms, 1500ms};
  scenario({{"desktop hello", {{"stdout", "{\"partial\":"}, {"hang", true}}}});
  auto slow_hello = hello(quick);
  ASSERT_FALSE(slow_hello);
  const auto& first = std::get<error::TimedOut>(slow_hello.error());
  EXPECT_EQ(first.command, "desktop hello");
  EXPECT_EQ(first.timeout, 1500ms);
  // The limit covers ssh's start too: on a busy machine it can pass before the fake ssh notes
  // its call. Once noted, it is gone.
  const std::size_t noted = testing::read_records(other_->ssh_record()).size();
  if (noted > 0) {
    EXPECT_TRUE(testing::process_gone(ssh_pid(0)));
  }

  scenario({{"desktop hello", {{"stdout", testing::sample_hello_answer().dump() + "\n"}}},
            {"daemon start", {{"hang", true}}}});
  // The hello that must succeed gets room for a slow start of the stand-in on a loaded machine.
  auto opened = hello(SessionLimits{10s, quick.second_answer});
  ASSERT_TRUE(opened);
  auto slow_start = start(std::move(opened->session));
  ASSERT_FALSE(slow_start);
  const auto& second = std::get<error::TimedOut>(slow_start.error());
  EXPECT_EQ(second.command, "daemon start");
  EXPECT_EQ(second.timeout, 1500ms);
  EXPECT_TRUE(testing::process_gone(ssh_pid(noted)));
}

TEST(SessionLimits, AreTheTwoVerbsOwn) {
  EXPECT_EQ(session_limits().first_answer, 20s);
  EXPECT_EQ(session_limits().second_answer, 60s);
}

TEST_F(RemoteSessionRun, AGoWordThatCannotBeWrittenIsAnIoFailure) {
  // A "client" that answers, prints the marker and stops reading its input.
  const auto program = dir_ / "deaf-ssh";
  testing::write_file(program, "#!/bin/sh\nexec 0<&-\necho '" +
                                   testing::sample_hello_answer().dump() +
                                   "'\necho\necho --tessellon-next--\nexec sleep 5\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto first = run_task(rt_, remote_hello_session(CliTool{program.string(), {}, {}, "dev@box"}));
  ASSERT_TRUE(first) << cli_error_text(first.error());
  const pid_t pid = first->session.ssh_pid();
  auto out = start(std::move(first->session));
  ASSERT_FALSE(out);
  ASSERT_TRUE(std::holds_alternative<error::Io>(out.error())) << cli_error_text(out.error());
  EXPECT_EQ(cli_error_text(out.error()), "Could not talk to the tessellon command: Broken pipe.");
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(RemoteSessionRun, OutputThatEndsWithoutAMarkerEndsTheSessionEarly) {
  // A "client" that connects nowhere and prints its arguments: it exits 0 without the marker.
  CliTool echo{"/bin/echo", {}, {}, "dev@box"};
  auto out = run_task(rt_, remote_hello_session(echo));
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "`tessellon desktop hello` answered in a shape this app does not understand (the "
            "session ended early).");
}

TEST_F(RemoteSessionRun, OnlyAnotherMachineGetsASession) {
  auto local = run_task(rt_, remote_hello_session(tool()));
  ASSERT_FALSE(local);
  EXPECT_EQ(cli_error_text(local.error()),
            "Could not talk to the tessellon command: two verbs share a run only on another "
            "machine.");
  EXPECT_FALSE(std::filesystem::exists(record_path()));

  CliTool missing = remote();
  missing.program = "/nonexistent/ssh";
  auto spawn = run_task(rt_, remote_hello_session(missing));
  ASSERT_FALSE(spawn);
  EXPECT_EQ(cli_error_text(spawn.error()),
            "Could not run /nonexistent/ssh: No such file or directory.");
}

}  // namespace
}  // namespace tessellon::cli

#include "cli/tool_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/reply_reader.hpp"
#include "runtime/deadline.hpp"
#include "runtime/start_hold.hpp"
#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using testing::run_task;

// Runs that are not about time get a minute: a loaded test machine can stall a login shell for
// many seconds.
constexpr std::chrono::milliseconds kGenerous = 60s;

// Both helpers block until the run is over, so a test can look at the records and the process
// right after them. They differ only in the tool: run() takes the fixture's own, run_with() one
// that the test has changed.
class ToolRunner : public testing::StandinFixture {
 protected:
  std::expected<CliOutput, CliError> run(std::vector<std::string> args,
                                         std::chrono::milliseconds timeout = kGenerous,
                                         std::optional<std::string> stdin = std::nullopt,
                                         std::optional<std::string> cwd = std::nullopt) {
    return run_with(tool(), std::move(args), timeout, std::move(stdin), std::move(cwd));
  }
  std::expected<CliOutput, CliError> run_with(CliTool t, std::vector<std::string> args,
                                              std::chrono::milliseconds timeout = kGenerous,
                                              std::optional<std::string> stdin = std::nullopt,
                                              std::optional<std::string> cwd = std::nullopt) {
    // The folder goes before the input here, the reverse of the parameter order. Both are optional
    // strings, so a swap would still compile and would send the input as the working folder.
    return run_task(rt_, run_tool(ToolRun{timeout, std::move(t), std::move(args), std::move(cwd),
                                          std::move(stdin)}));
  }
};

TEST_F(ToolRunner, GivesOutputAndStatusAsTheToolLeftThem) {
  // The keys are command lines, and each one gives the tool a different ending. An empty object
  // makes it exit with 0 and write nothing.
  scenario({{"quiet", json::object()},
            {"mixed", {{"stdout", "{\"ok\":true}\n"}, {"stderr", "warn\n"}, {"exit", 3}}},
            {"bad-utf8", {{"stdout_hex", "61ff62c3"}}},
            {"loud", {{"stderr_repeat", {{"text", "0123456789"}, {"count", 2000}}}}}});
  auto quiet = run({"quiet"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->stdout, "");
  EXPECT_EQ(quiet->stderr, "");
  EXPECT_TRUE(quiet->status.success());

  // Exit status 3 still comes back as a value with both outputs. Judging the status is left to the
  // caller or to run_tool_ok.
  auto mixed = run({"mixed"});
  EXPECT_EQ(mixed->stdout, "{\"ok\":true}\n");
  EXPECT_EQ(mixed->stderr, "warn\n");
  EXPECT_EQ(mixed->status, ExitStatus::exited(3));

  // The byte ff can never occur in UTF-8, and c3 opens a two-byte character that the end of the
  // output cuts off. Each becomes one replacement character, EF BF BD. The literal is split
  // because \xBD followed directly by b would be read as one longer hex escape.
  EXPECT_EQ(run({"bad-utf8"})->stdout,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");

  auto loud = run({"loud"});
  ASSERT_EQ(loud->stderr.size(), 8192u);  // the newest 8192 of 20000 bytes
  // The stream is 2000 times ten digits, and 20000 - 8192 = 11808 bytes are dropped from its
  // front. As 11808 leaves 8 when divided by 10, the kept part begins at the digit 8.
  EXPECT_TRUE(loud->stderr.starts_with("8901234567"));
}

TEST_F(ToolRunner, PassesArgumentsEnvironmentFolderAndInputExactly) {
  scenario({{"*", {{"read_stdin", true}}}});
  CliTool t = tool();
  // The tool's own arguments come before those of the run, so the record must begin with --dev and
  // x. The path set below replaces PATH for the tool.
  t.args = {"--dev", "x"};
  t.path = "/opt/login/bin:/usr/bin:/bin";
  auto out = run_with(t, {"projects", "add", "/a folder/with space", "--json"}, kGenerous,
                      std::string("line 1\nline 2\n"), dir_.path().string());
  ASSERT_TRUE(out) << cli_error_text(out.error());
  auto rec = records().at(0);
  EXPECT_EQ(rec["args"], json({"--dev", "x", "projects", "add", "/a folder/with space", "--json"}));
  EXPECT_EQ(rec["env"]["NO_COLOR"], "1");
  EXPECT_EQ(rec["env"]["TESSELLON_CALLER"], "desktop");
  EXPECT_EQ(rec["env"]["PATH"], "/opt/login/bin:/usr/bin:/bin");
  EXPECT_EQ(rec["cwd"], dir_.path().string());
  EXPECT_EQ(rec["stdin"], "line 1\nline 2\n");

  // Without input bytes the tool reads the null device.
  ASSERT_TRUE(run({"whoami", "--json"}));
  // The second run is at index 1: records of earlier runs in the same test stay in place.
  EXPECT_EQ(records().at(1)["stdin"], "");
}

TEST_F(ToolRunner, AToolThatIgnoresItsInputStillAnswers) {
  scenario({{"*", {{"stdout", "done"}}}});
  // These 4 MiB are far more than a pipe buffers, so writing them cannot finish while the tool
  // reads nothing. The tool exits first and the write breaks off, which must not turn the finished
  // answer into an error.
  auto out = run({"desktop", "track", "--json"}, kGenerous, std::string(4 << 20, 'e'));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout, "done");
}

// The run ends after its short collection wait, not when the holder lets go of the output.
TEST_F(ToolRunner, ABackgroundHolderOfTheOutputDoesNotHoldTheRun) {
  const auto holder_file = dir_ / "holder";
  // The hold of 60000 ms is as long as the run's own limit. A run that waited for the holder would
  // therefore find its end marker or run into the time-out, and either one fails the test.
  scenario({{"*",
             {{"stdout", "early\n"},
              {"background_hold_ms", 60000},
              {"background_hold_pid_file", holder_file.string()}}}});
  auto out = run({"desktop", "hello"});
  // The holder lets go by itself only after a minute; the run's end kills the tool's group.
  const bool waited = std::filesystem::exists(holder_file.string() + ".ended");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout, "early\n");
  EXPECT_FALSE(waited) << "the run waited for the holder of its output";
}

TEST_F(ToolRunner, ATimeOutKillsTheToolAndSaysSo) {
  scenario({{"*", {{"hang", true}}}});
  auto out = run({"desktop", "hello", "--json"}, 1s);
  ASSERT_FALSE(out);
  // The message names the verb without its --json flag, and the limit is given in whole seconds.
  EXPECT_EQ(cli_error_text(out.error()),
            "`tessellon desktop hello` did not answer within 1 seconds.");
  EXPECT_EQ(cli_error_code(out.error()), ErrorCode::Timeout);
  // The tool writes its record before it hangs, so its process id is known although the run gave
  // no output.
  EXPECT_TRUE(testing::process_gone(records().at(0)["pid"].get<pid_t>()));
}

// The limit covers the start too: a run whose tool hangs before it runs (its working folder on
// a stalled mount) ends at its own limit, with the time-out as its reason.
TEST_F(ToolRunner, AStartThatHangsEndsAtTheRunsLimit) {
  scenario({{"*", json::object()}});
  const auto stalled = dir_ / "stalled";
  std::filesystem::create_directory(stalled);
  // From here on a start in this folder is held until release() is called, which stands for a
  // mount that does not answer.
  process::start_hold::arm(stalled.string());
  ToolRun held{1s, tool(), {"desktop", "hello", "--json"}, stalled.string(), std::nullopt};
  // Spawned with a future and not through run_task, so that the test can stop waiting after a
  // minute if the start blocks the run. The result comes wrapped in an optional, which the star
  // before ran.get() takes off.
  auto ran = asio::co_spawn(task_strand(rt_.executor()),
                            testing::optional_result(run_tool(std::move(held))), asio::use_future);
  // Only a safety net: the run ends at its limit, unless its start holds it.
  const bool ended = ran.wait_for(60s) == std::future_status::ready;
  // Released before the assertion, because a failed ASSERT leaves the test at once and the hold
  // would stay armed with the start still stuck in it.
  process::start_hold::release();
  ASSERT_TRUE(ended) << "the run waited for its start past its limit";
  auto out = *ran.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "`tessellon desktop hello` did not answer within 1 seconds.");
  EXPECT_EQ(cli_error_code(out.error()), ErrorCode::Timeout);
}

TEST_F(ToolRunner, DroppingAPendingRunKillsTheTool) {
  scenario({{"*", {{"hang", true}}}});
  // The run is dropped once the tool has written its whole record line: it is under way then.
  run_task(rt_, [](std::filesystem::path record) -> Task<void> {
    // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
    // would stay in the lambda object and could be gone when the coroutine resumes.
    ToolRun r{60s, CliTool{TESSELLON_STANDIN_TOOL}, {"login"}, {}, {}};
    auto recorded = [](std::filesystem::path file) -> Task<void> {
      while (testing::read_file(file).find('\n') == std::string::npos) co_await sleep_for(10ms);
    };
    // The first of the two to finish wins and the other is cancelled. Index 1 is the watcher, so
    // the run was still pending when it was dropped; index 0 would mean that the hanging tool had
    // somehow ended.
    auto raced = co_await (run_tool(std::move(r)) || recorded(std::move(record)));
    EXPECT_EQ(raced.index(), 1u);
  }(record_path()));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(testing::process_gone(records().at(0)["pid"].get<pid_t>()));
}

TEST_F(ToolRunner, SpawnFailuresNameTheProgram) {
  // The program cannot be started, so the error gives its path and the system's reason, not the
  // verb as the time-out message does.
  auto out = run_with(CliTool{"/nonexistent/tessellon"}, {"desktop", "hello"});
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "Could not run /nonexistent/tessellon: No such file or directory.");
  EXPECT_EQ(cli_error_code(out.error()), ErrorCode::NotFound);
}

// Adds a remote machine to the fixture. The other machine's tool writes to the same records(),
// while the arguments given to ssh are kept apart in ssh_record().
class RemoteRunner : public ToolRunner {
 protected:
  void SetUp() override {
    ToolRunner::SetUp();
    // Built only after the base set-up, because it works inside the fixture's folder; TearDown
    // goes the opposite way.
    other_.emplace(dir_.path());
  }
  void TearDown() override {
    other_.reset();
    ToolRunner::TearDown();
  }
  // Fixed arguments are for local runs only: they must not reach the other machine.
  CliTool remote() const { return other_->tool({"--ignored"}); }
  // Optional because it needs the folder's path, which is passed in SetUp and not at construction.
  std::optional<testing::StandinRemote> other_;
};

TEST_F(RemoteRunner, RunsTheVerbThroughTheRemoteLoginShell) {
  scenario({{"*", {{"stdout", "{\"v\":1}"}}}});
  auto out =
      run_with(remote(), {"desktop", "hello", "--json"}, kGenerous, std::nullopt, "/ignored");
  ASSERT_TRUE(out) << cli_error_text(out.error());
  EXPECT_EQ(out->stdout, "{\"v\":1}");
  auto ssh = testing::read_records(other_->ssh_record()).at(0);
  // The double dash ends ssh's options, so the host after it is not read as one. The single quotes
  // keep ${SHELL:-sh} unexpanded until sh on the other machine runs it; that picks the account's
  // shell, or sh if none is set, and starts it as a login shell. Neither the folder /ignored nor
  // --ignored may appear.
  EXPECT_EQ(ssh["args"],
            json({"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", "dev@box",
                  "sh -c 'exec \"${SHELL:-sh}\" -lc \"tessellon desktop hello --json\"'"}));
  EXPECT_EQ(records().at(0)["args"], json({"desktop", "hello", "--json"}));
}

TEST_F(RemoteRunner, RefusesAnArgumentThatCannotTravel) {
  scenario({{"*", json::object()}});
  // The command crosses several shells as text, where a space would split an argument, a semicolon
  // end the command, $(x) run another one and an empty argument vanish. The characters @ and : are
  // refused too. The check comes before the start, so ssh leaves no record.
  for (std::string arg : {"/a folder/with space", "a;b", "$(x)", "", "user@host", "c:d"}) {
    auto out = run_with(remote(), {"projects", "add", arg, "--json"});
    ASSERT_FALSE(out) << arg;
    EXPECT_EQ(cli_error_text(out.error()),
              "Could not talk to the tessellon command: an argument of this command holds "
              "characters that cannot be passed to another machine.");
  }
  EXPECT_FALSE(std::filesystem::exists(other_->ssh_record()));  // nothing was started
}

TEST_F(RemoteRunner, KeepsTheLastMebibyteOfRemoteOutput) {
  // The tool writes 4 + 70000 * 16 = 1120004 bytes, more than the 1048576 of a mebibyte. The
  // oldest bytes go and the end of the output stays.
  scenario({{"*",
             {{"stdout", "HEAD"},
              {"stdout_repeat", {{"text", "0123456789abcdef"}, {"count", 70000}}}}}});
  auto out = run_with(remote(), {"desktop", "agents", "--json"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout.size(), kRemoteStdoutKeep);
  EXPECT_TRUE(out->stdout.ends_with("0123456789abcdef"));
}

TEST_F(RemoteRunner, AMissingSshProgramIsASpawnFailure) {
  CliTool t = remote();
  // Only the local ssh program is missing, so the error has to name it and not the tessellon
  // command.
  t.program = "/nonexistent/ssh";
  auto out = run_with(t, {"desktop", "hello", "--json"});
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "Could not run /nonexistent/ssh: No such file or directory.");
}

// Returns a bool so that the threads can count successes through futures. It uses ADD_FAILURE
// because a failed ASSERT does a plain return, which a coroutine does not allow. The tool is taken
// by value, as the coroutine goes on after the spawning expression has ended.
Task<bool> hello_answers(CliTool tool) {
  ToolRun r{30s, std::move(tool), {"desktop", "hello"}, {}, {}};
  auto out = co_await run_tool(std::move(r));
  if (!out)
    ADD_FAILURE() << "a run failed: " << cli::cli_error_text(out.error());
  else if (out->stdout != "{\"ok\":true}")
    ADD_FAILURE() << "a run answered: " << out->stdout;
  co_return out && out->stdout == "{\"ok\":true}";
}

TEST_F(ToolRunner, ManyConcurrentRunsFromManyThreadsAllFinish) {
  scenario({{"*", {{"stdout", "{\"ok\":true}"}}}});
  // A runtime of its own with four threads, shared by eight threads that start runs, so starts and
  // completions overlap.
  Runtime rt(4);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<std::future<bool>> runs;
      for (int i = 0; i < 200; ++i) {
        runs.push_back(
            asio::co_spawn(task_strand(rt.executor()), hello_answers(tool()), asio::use_future));
        // Keep a bounded number in flight per thread.
        if (runs.size() % 25 == 0) {
          for (auto& r : runs) ok += r.get() ? 1 : 0;
          runs.clear();
        }
      }
      for (auto& r : runs) ok += r.get() ? 1 : 0;
    });
  }
  // Joined before the total is read: 8 threads with 200 runs each must give 1600.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1600);
}

TEST_F(ToolRunner, RunToolOkRequiresSuccess) {
  scenario({{"daemon stop",
             {{"stdout", "{\"error\":{\"code\":\"DAEMON_NOT_READY\",\"message\":\"No service.\"}}"},
              {"exit", 1}}},
            {"desktop init", json::object()}});
  EXPECT_TRUE(run_task(rt_, run_tool_ok(ToolRun{kGenerous, tool(), {"desktop", "init"}, {}, {}})));
  // With a failing status, run_tool_ok looks for an error object in the output. Its message
  // becomes the text as it stands, and DAEMON_NOT_READY is mapped to NotFound.
  auto stopped = run_task(rt_, run_tool_ok(ToolRun{kGenerous, tool(), {"daemon", "stop"}, {}, {}}));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(cli_error_text(stopped.error()), "No service.");
  EXPECT_EQ(cli_error_code(stopped.error()), ErrorCode::NotFound);
}

}  // namespace
}  // namespace tessellon::cli

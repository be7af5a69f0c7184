// A run owns what it started: the tool's process group, the tasks that drain its pipes, and a
// bounded amount of its output.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "cli/stream_runner.hpp"
#include "cli/tool_runner.hpp"
#include "runtime/deadline.hpp"
#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_task;

// A shell in the tool's place; `script` runs with the run's arguments after it.
CliTool shell_tool(const std::string& script) {
  return CliTool{"/bin/sh", {"-c", script, "tool"}, {}, {}};
}

// Whether the script has written a pid to `file` yet.
bool names_a_pid(const std::filesystem::path& file) {
  return std::atoi(testing::read_file(file).c_str()) > 0;
}

// The pid the script wrote to `file`, once it is there; 0 if it never came.
pid_t pid_in(const std::filesystem::path& file) {
  testing::eventually([&] { return names_a_pid(file); });
  return std::atoi(testing::read_file(file).c_str());
}

class RunScope : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  Runtime rt_{2};
};

TEST_F(RunScope, ABackgroundWriterEndsWhenTheRunReturns) {
  const auto pid_file = dir_ / "writer";
  const auto tool = shell_tool("(while :; do echo tick; sleep 0.01; done) & echo $! > " +
                               pid_file.string() + "; echo started");
  // A run that waited for the writer, which never ends, would end at its limit with an error.
  auto out = run_task(rt_, run_tool(ToolRun{60s, tool, {}, {}, {}}));
  ASSERT_TRUE(out) << cli_error_text(out.error());
  EXPECT_NE(out->stdout.find("started\n"), std::string::npos);
  // Nothing reads or writes for the run any more: the writer is gone, not left filling a buffer.
  EXPECT_TRUE(testing::detached_process_ended(pid_in(pid_file)));
}

TEST_F(RunScope, WhatTheToolStartedEndsWithARunThatTimesOutIsDroppedOrCancelled) {
  enum class End { TimeOut, Drop, Cancel };
  for (const End end : {End::TimeOut, End::Drop, End::Cancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    const auto pid_file = dir_ / fmt::format("grandchild-{}", static_cast<int>(end));
    const auto tool =
        shell_tool("sleep 100 & echo $! > " + pid_file.string() + "; echo '{}'; wait");
    switch (end) {
      case End::TimeOut: {
        auto out = run_task(rt_, run_tool(ToolRun{1s, tool, {"hello"}, {}, {}}));
        ASSERT_FALSE(out);
        EXPECT_TRUE(std::holds_alternative<error::TimedOut>(out.error()));
        break;
      }
      // Dropped or cancelled once the tool has started what should end with it.
      case End::Drop:
        run_task(rt_, [](CliTool t, std::filesystem::path file) -> Task<void> {
          ToolRun run{60s, std::move(t), {"hello"}, {}, {}};
          auto started = [](std::filesystem::path f) -> Task<void> {
            while (!names_a_pid(f)) co_await sleep_for(10ms);
          };
          auto raced = co_await (run_tool(std::move(run)) || started(std::move(file)));
          EXPECT_EQ(raced.index(), 1u);
        }(tool, pid_file));
        break;
      case End::Cancel: {
        auto [fire, cancel] = make_one_shot();
        std::thread canceller([fire = std::move(fire), pid_file]() mutable {
          pid_in(pid_file);
          fire.fire();
        });
        StreamRun run{std::move(cancel), 20s, tool, {"login"}};
        auto out = run_task(
            rt_, stream_lines(std::move(run), [](std::string_view) { return Flow::Continue; }));
        canceller.join();
        ASSERT_FALSE(out);
        EXPECT_TRUE(std::holds_alternative<error::Cancelled>(out.error()));
        break;
      }
    }
    const pid_t grandchild = pid_in(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testing::detached_process_ended(grandchild));
  }
}

// A task that a stopped runtime never resumes: whether Asio destroys its frame (and the child's
// record in it) when the runtime goes depends on what the task waited on. Either way the child
// ends with the app: through its own record, or through the records that still own one.
TEST_F(RunScope, WhatAStoppedRuntimeStillHeldEndsWithTheApp) {
  const auto pid_file = dir_ / "grandchild";
  const auto tool = shell_tool("sleep 100 & echo $! > " + pid_file.string() + "; wait");
  pid_t grandchild = 0;
  {
    Runtime stopped{1};
    spawn_detached(stopped.executor(), [](CliTool t) -> Task<void> {
      ToolRun run{60s, std::move(t), {}, {}, {}};
      co_await run_tool(std::move(run));
    }(tool));
    grandchild = pid_in(pid_file);
    ASSERT_GT(grandchild, 0);
    stopped.shutdown();
  }
  process::end_owned_children();
  EXPECT_TRUE(testing::detached_process_ended(grandchild));
}

TEST_F(RunScope, AnAnswerPastItsLimitFailsInsteadOfFillingMemory) {
  const auto tool = shell_tool(fmt::format("head -c {} /dev/zero", kAnswerLimit + 1));
  auto out = run_task(rt_, run_tool(ToolRun{20s, tool, {}, {}, {}}));
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()),
            "Could not talk to the tessellon command: its answer is larger than 16 MiB.");

  const auto at_limit = shell_tool(fmt::format("head -c {} /dev/zero", kAnswerLimit));
  auto whole = run_task(rt_, run_tool(ToolRun{20s, at_limit, {}, {}, {}}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->stdout.size(), kAnswerLimit);
}

}  // namespace
}  // namespace tessellon::cli

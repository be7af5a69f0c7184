// One tool round trip through the runner (`desktop hello --json` run and read) beside a bare
// spawn of /bin/true and a bare spawn of the stand-in tool, which are its floor.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/reply_reader.hpp"
#include "cli/tool_runner.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace {

using namespace tessellon;
using namespace std::chrono_literals;

void bare_spawn(const char* program, char* const* argv, bool read_output) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int fds[2];
  if (read_output) {
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
  }
  pid_t pid;
  if (::posix_spawn(&pid, program, &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  if (read_output) {
    ::close(fds[1]);
    char buf[8192];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
  }
  int status;
  ::waitpid(pid, &status, 0);
}

void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
  for (auto _ : state) bare_spawn("/bin/true", argv, false);
}
BENCHMARK(BM_BareSpawnTrue)->UseRealTime()->MinTime(2.0);

void BM_BareSpawnStandin(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("tessellon"), const_cast<char*>("desktop"),
                  const_cast<char*>("hello"), const_cast<char*>("--json"), nullptr};
  for (auto _ : state) bare_spawn(TESSELLON_STANDIN_TOOL, argv, true);
}
BENCHMARK(BM_BareSpawnStandin)->UseRealTime()->MinTime(2.0);

void BM_RunToolHello(benchmark::State& state) {
  Runtime rt(2);
  const cli::CliTool tool{TESSELLON_STANDIN_TOOL};
  for (auto _ : state) {
    auto ok = asio::co_spawn(
                  task_strand(rt.executor()),
                  [](cli::CliTool tool) -> Task<bool> {
                    std::vector<std::string> args{"desktop", "hello", "--json"};
                    cli::ToolRun run{20s, tool, args, {}, {}};
                    auto out = co_await cli::run_tool(std::move(run));
                    if (!out) co_return false;
                    co_return cli::read_tool_reply(args, *out, cli::read_any_json).has_value();
                  }(tool),
                  asio::use_future)
                  .get();
    if (!ok) state.SkipWithError("the round trip failed");
  }
}
BENCHMARK(BM_RunToolHello)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const auto scenario = std::filesystem::temp_directory_path() / "tessellon-bench-scenario.json";
  std::ofstream(scenario)
      << R"({"verbs":{"desktop hello":{"stdout":"{\"version\":\"1.0.0\",\"protocol\":1}\n"}}})";
  ::setenv("TESSELLON_STANDIN_SCENARIO", scenario.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(scenario);
  return 0;
}

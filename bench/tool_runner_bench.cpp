// One tool round trip through the runner (`desktop hello --json` run and read) beside a bare
// spawn of /bin/true and a bare spawn of the stand-in tool, which are its floor.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "cli/reply_reader.hpp"
#include "cli/tool_runner.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace {

using namespace tessellon;
using namespace std::chrono_literals;

// Context switches of the whole process (all its threads) so far: each one is a thread that
// went to sleep and had to be woken, which costs most on a loaded machine.
long context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Reports the context switches per round trip beside the time.
class SwitchCounter {
 public:
  explicit SwitchCounter(benchmark::State& state) : state_(state), start_(context_switches()) {}
  ~SwitchCounter() {
    state_.counters["switches"] = benchmark::Counter(
        static_cast<double>(context_switches() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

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
  SwitchCounter switches(state);
  for (auto _ : state) bare_spawn("/bin/true", argv, false);
}
BENCHMARK(BM_BareSpawnTrue)->UseRealTime()->MinTime(2.0);

void BM_BareSpawnStandin(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("tessellon"), const_cast<char*>("desktop"),
                  const_cast<char*>("hello"), const_cast<char*>("--json"), nullptr};
  SwitchCounter switches(state);
  for (auto _ : state) bare_spawn(TESSELLON_STANDIN_TOOL, argv, true);
}
BENCHMARK(BM_BareSpawnStandin)->UseRealTime()->MinTime(2.0);

// One round trip as the app's own tasks make it: `desktop hello --json` run and its answer read.
Task<bool> hello_round_trip(cli::CliTool tool) {
  std::vector<std::string> args{"desktop", "hello", "--json"};
  cli::ToolRun run{20s, tool, args, {}, {}};
  auto out = co_await cli::run_tool(std::move(run));
  if (!out) co_return false;
  co_return cli::read_tool_reply(args, *out, cli::read_any_json).has_value();
}

// The caller is a task on the runtime, as every caller of the runner in the app is: this thread
// is the runtime's one worker, so nothing is handed between threads but what the run itself does.
void BM_RunToolHello(benchmark::State& state) {
  Runtime rt(0);
  const cli::CliTool tool{TESSELLON_STANDIN_TOOL};
  SwitchCounter switches(state);
  for (auto _ : state) {
    std::optional<bool> ok;
    asio::co_spawn(task_strand(rt.executor()), hello_round_trip(tool),
                   [&ok](std::exception_ptr error, bool answered) { ok = !error && answered; });
    while (!ok) rt.context().run_one();
    if (!*ok) state.SkipWithError("the round trip failed");
  }
}
BENCHMARK(BM_RunToolHello)->UseRealTime()->MinTime(2.0);

// Round trips made one after another by one task on a runtime of two workers, as the app's own
// tasks make them: the benchmark's thread only waits for the whole series, so what it counts is
// what the runtime's workers do for each run (a worker woken to take the reactor while another
// runs a completion, and so on).
Task<bool> hello_round_trips(cli::CliTool tool, benchmark::IterationCount count) {
  bool all = true;
  for (benchmark::IterationCount i = 0; i < count; ++i) all = co_await hello_round_trip(tool) && all;
  co_return all;
}

void BM_RunToolHelloOnTwoWorkers(benchmark::State& state) {
  Runtime rt(2);
  const cli::CliTool tool{TESSELLON_STANDIN_TOOL};
  SwitchCounter switches(state);
  bool series_done = false;
  for (auto _ : state) {
    if (std::exchange(series_done, true)) continue;
    const bool ok = asio::co_spawn(task_strand(rt.executor()),
                                   hello_round_trips(tool, state.max_iterations), asio::use_future)
                        .get();
    if (!ok) state.SkipWithError("a round trip failed");
  }
}
BENCHMARK(BM_RunToolHelloOnTwoWorkers)->UseRealTime()->Iterations(400);

// The same from a thread outside the runtime that waits for the answer: two more hand-offs per
// run (a worker woken for the task, this thread woken for its end).
void BM_RunToolHelloFromAnotherThread(benchmark::State& state) {
  Runtime rt(2);
  const cli::CliTool tool{TESSELLON_STANDIN_TOOL};
  SwitchCounter switches(state);
  for (auto _ : state) {
    const bool ok =
        asio::co_spawn(task_strand(rt.executor()), hello_round_trip(tool), asio::use_future).get();
    if (!ok) state.SkipWithError("the round trip failed");
  }
}
BENCHMARK(BM_RunToolHelloFromAnotherThread)->UseRealTime()->MinTime(2.0);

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

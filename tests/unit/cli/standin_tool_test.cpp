// Checks the stand-in tool, the stand-in ssh and the probe shells that the other tests rely on.
// Children are started with plain posix_spawn so these checks do not depend on the app's runner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit/test_support.hpp"
#include "util/unique_fd.hpp"

// The environment of the test process, which `child_environment` copies from.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kStandin = TESSELLON_STANDIN_TOOL;
const std::string kFixtures = TESSELLON_FIXTURES_DIR;

// One environment change for a child: a value to set, or nothing to unset.
struct EnvVar {
  std::string name;
  std::optional<std::string> value;
};

// Copies the test's own environment without the names in `changes`, then appends the new values.
// Dropping the old entry first matters, because two entries of one name would leave it to the
// child which one it sees. Name each variable once in `changes`, since that list itself is not
// searched for repeats.
std::vector<std::string> child_environment(const std::vector<EnvVar>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    const auto name = item.substr(0, item.find('='));
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const EnvVar& change) { return change.name == name; });
    if (!changed) env.emplace_back(item);
  }
  for (const auto& change : changes) {
    // A change without a value adds nothing, and its old entry was left out above, so the variable
    // is unset in the child.
    if (change.value) env.push_back(change.name + "=" + *change.value);
  }
  return env;
}

using tessellon::util::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, and a child keeps just the copies that `dup2` makes, which do not carry
// the flag. Without it a child would inherit the write end of its own stdin pipe and would never
// read the end of its input.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct SpawnOptions {
  std::vector<EnvVar> env;
  std::optional<std::string> stdin_bytes;  // nothing: stdin is /dev/null
  std::optional<std::string> cwd;
};

// A running child with stdout and stderr piped; killed and reaped if the test leaves early.
class Child {
 public:
  // Starts the child at once. `argv[0]` must be a path to the program, since `posix_spawn` does
  // not search PATH, and `argv` must not be empty.
  Child(const std::vector<std::string>& argv, const SpawnOptions& options) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    std::optional<Pipe> in;
    if (options.stdin_bytes) in = make_pipe();

    // The actions are carried out in the child, in the order they are added here, before the
    // program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in) {
      posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    // The folder is changed in the child alone, so the test process and children started beside
    // this one keep theirs.
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    std::vector<char*> args;
    // The cast is needed for the C signature. The pointers lead into `argv`, which outlives the
    // call below.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Kept in a named variable because `env` holds pointers into these strings until the spawn is
    // done.
    const auto env_strings = child_environment(options.env);
    std::vector<char*> env;
    for (const auto& item : env_strings) env.push_back(const_cast<char*>(item.c_str()));
    env.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // `posix_spawn` returns the error number itself. A throw from here leaves the constructor, so
    // the destructor does not run and no kill is sent with `pid_` still unset.
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);

    // The read ends alone are kept. The parent's write ends close when the constructor returns,
    // and from then on the end of output depends on the child and on whatever inherited its
    // output.
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    if (in) {
      // The child has its own copy of the read end by now. The write end closes with `in` at the
      // end of the constructor, which is how the child sees the end of its input.
      in->read.reset();
      // Small inputs only: the pipe buffer takes them whole.
      const std::string& bytes = *options.stdin_bytes;
      if (!bytes.empty() && ::write(in->write.get(), bytes.data(), bytes.size()) < 0) {
        throw std::runtime_error("writing stdin failed");
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Once the child is reaped its pid may belong to another process, so the kill is sent only
    // while this is still false.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  int out() const { return out_.get(); }
  int err() const { return err_.get(); }

  // Returns the raw wait status, to be read with `exit_code` or the `WIF` macros. A signal that
  // interrupts the wait starts it again.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }
  // `waitpid` with `WNOHANG` returns 0 while the child is alive. When it has ended, this call
  // reaps it and drops the status, so use `wait` for the exit code and call it after this only
  // when the answer was true.
  bool running() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  // Set by `wait` and by a `running` that found the child ended. It tells the destructor that
  // nothing is left to kill.
  bool reaped_ = false;
  UniqueFd out_;
  UniqueFd err_;
};

// Reads both pipes until `done` says so or both end; gives up after 30 s.
void pump(
    Child& child, std::string& out, std::string& err,
    const std::function<bool()>& done = [] { return false; }) {
  bool out_open = true;
  bool err_open = true;
  // The limit covers the whole call, not each read, so a child that keeps printing runs into it
  // too.
  const auto deadline = Clock::now() + 30s;
  // `done` is asked before the first read as well. Since the text is appended to what the caller
  // passes in, a condition that already holds returns without touching the pipes.
  while ((out_open || err_open) && !done()) {
    if (Clock::now() > deadline) throw std::runtime_error("child output did not end in 30 s");
    // `poll` skips an entry with a negative descriptor, so a stream that has ended no longer wakes
    // the loop.
    pollfd fds[2] = {{out_open ? child.out() : -1, POLLIN, 0},
                     {err_open ? child.err() : -1, POLLIN, 0}};
    // The 100 ms timeout brings a silent child back to the loop's head, where `done` and the
    // deadline are checked again.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just `POLLIN`: a closed pipe may report a hang-up alone,
      // and the read then returns 0 and marks the stream as ended.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      }
    }
  }
}

struct Output {
  std::string out;
  std::string err;
  int status = 0;
};

// Reads first and waits afterwards. A child with more output than a pipe holds would block on its
// write, and waiting for it first would never end.
Output finish(Child& child) {
  Output output;
  pump(child, output.out, output.err);
  output.status = child.wait();
  return output;
}

// Gives -1 for a child ended by a signal, a value no exit code can have, since those run from 0 to
// 255.
int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempFolder {
 public:
  TempFolder() {
    // `mkdtemp` writes the final name over the six X characters, so the pattern has to be a string
    // that can be changed.
    std::string pattern = (fs::temp_directory_path() / "standin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Replaces the file's old content. The stream is a temporary, so the text is written out and the
// file closed when the statement ends, before a child can look for it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class StandinTest : public ::testing::Test {
 protected:
  fs::path scenario_path() const { return dir_.path() / "scenario.json"; }
  fs::path record_path() const { return dir_.path() / "record.jsonl"; }

  void write_scenario(const json& verbs) {
    write_file(scenario_path(), json{{"record", record_path().string()}, {"verbs", verbs}}.dump());
  }

  // With no record file the loop reads nothing and the result is empty, which tests use to show
  // that the tool never ran.
  std::vector<json> records() const {
    std::vector<json> lines;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // Takes the options by value and adds the scenario variable, so a caller's own environment
  // changes stay in place beside it.
  SpawnOptions with_scenario(SpawnOptions options = {}) const {
    options.env.push_back({"TESSELLON_STANDIN_SCENARIO", scenario_path().string()});
    return options;
  }

  Output run(std::vector<std::string> args, SpawnOptions options) {
    args.insert(args.begin(), kStandin);
    Child child(args, options);
    return finish(child);
  }
  // Without options the scenario is set and stdin is `/dev/null`.
  Output run(std::vector<std::string> args) { return run(std::move(args), with_scenario()); }

  TempFolder dir_;
};

TEST_F(StandinTest, WithoutAScenarioEveryVerbFailsWithNoScenario) {
  // The two ways of having no scenario: the variable unset, and the variable naming a file that
  // does not exist.
  const std::vector<std::optional<std::string>> scenarios = {
      std::nullopt, (dir_.path() / "missing.json").string()};
  for (const auto& scenario : scenarios) {
    const auto output =
        run({"desktop", "hello", "--json"}, {.env = {{"TESSELLON_STANDIN_SCENARIO", scenario}}});
    EXPECT_EQ(json::parse(output.out),
              json::parse(R"({"error":{"code":"NO_SCENARIO","message":"no scenario"}})"));
    EXPECT_EQ(exit_code(output.status), 2);
  }
}

// Each answer prints its own key, so the output names the entry that was chosen. `desktop
// notifications` has no entry and falls back to the shorter `desktop`, while `whoami` matches no
// word at all and gets `*`.
TEST_F(StandinTest, MatchesTheLongestLeadingWordsThenTheFallback) {
  write_scenario({
      {"desktop hello", {{"stdout", "desktop hello"}}},
      {"desktop", {{"stdout", "desktop"}}},
      {"desktop --json", {{"stdout", "desktop --json"}}},
      {"desktop agents stop", {{"stdout", "desktop agents stop"}}},
      {"update --check --json", {{"stdout", "update --check --json"}}},
      {"*", {{"stdout", "*"}}},
  });
  struct Case {
    std::vector<std::string> args;
    std::string key;
  };
  const std::vector<Case> cases = {
      {{"desktop", "hello", "--json"}, "desktop hello"},
      {{"desktop", "hello", "extra", "--json"}, "desktop hello"},
      {{"desktop", "notifications", "--json"}, "desktop"},
      // Words stop at the first option: neither it nor a word after it is part of a prefix.
      {{"desktop", "--json", "hello"}, "desktop"},
      {{"desktop", "--json"}, "desktop --json"},
      {{"desktop", "agents", "stop", "--json", "--", "-a1"}, "desktop agents stop"},
      // A key naming the whole argument line tells `update --check` from `update`.
      {{"update", "--check", "--json"}, "update --check --json"},
      {{"update", "--json"}, "*"},
      {{"whoami", "--json"}, "*"},
      {{"--version"}, "*"},
      {{}, "*"},
  };
  for (const auto& c : cases) {
    const auto output = run(c.args);
    EXPECT_EQ(output.out, c.key) << ::testing::PrintToString(c.args);
    EXPECT_EQ(exit_code(output.status), 0);
  }
  const auto lines = records();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // The record names the key that matched, so a run answered by the fallback is recorded as `*`,
    // not with the words it was called with.
    EXPECT_EQ(lines[i]["verb"], cases[i].key);
    EXPECT_EQ(lines[i]["args"], json(cases[i].args));
  }
}

// With no match and no `*` the run fails with code 2, yet it still leaves a record, so a test can
// see a call it did not expect.
TEST_F(StandinTest, UnknownVerbWithoutFallbackIsRecordedWithNoVerb) {
  write_scenario({{"desktop hello", {{"stdout", "hello"}}}});
  const auto output = run({"whoami", "--json"});
  EXPECT_EQ(json::parse(output.out),
            json::parse(R"({"error":{"code":"UNKNOWN_VERB","message":"unknown verb"}})"));
  EXPECT_EQ(exit_code(output.status), 2);
  const auto lines = records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["verb"].is_null());
}

TEST_F(StandinTest, WritesHexAndTextBytesUnchanged) {
  // Hex may be written with or without spaces and in either case. The plain text comes first, then
  // the hex bytes, then the lines. A newline is added after a line but not after the other two.
  write_scenario({{"desktop hello",
                   {{"stdout", "{\"a\":1}\n"},
                    {"stdout_hex", "ff fe 00 41"},
                    {"stderr", "warn: "},
                    {"stderr_hex", "C328"},
                    {"lines", {{{"hex", "e2 82"}}, {{"text", "end"}, {"stream", "stderr"}}}}}}});
  const auto output = run({"desktop", "hello"});
  std::string expected = "{\"a\":1}\n";
  // The length is given because the third byte is zero, where a plain C string would end.
  expected += std::string("\xff\xfe\0A", 4);
  expected += "\xe2\x82\n";
  EXPECT_EQ(output.out, expected);
  EXPECT_EQ(output.err,
            "warn: \xc3\x28"
            "end\n");
}

TEST_F(StandinTest, RepeatWritesLargeOutputWhole) {
  write_scenario({{"big",
                   {{"stdout_repeat", {{"text", "ab"}, {"count", 1048576}}},
                    {"stderr_repeat", {{"text", "e"}, {"count", 20000}}}}}});
  const auto output = run({"big"});
  ASSERT_EQ(output.out.size(), 2u * 1024 * 1024);
  EXPECT_EQ(std::count(output.out.begin(), output.out.end(), 'a'), 1048576);
  EXPECT_EQ(output.out.substr(output.out.size() - 4), "abab");
  EXPECT_EQ(output.err, std::string(20000, 'e'));
}

TEST_F(StandinTest, RecordsHowItWasCalled) {
  write_scenario({{"desktop track", {{"read_stdin", true}, {"stdout", "{}"}}},
                  {"whoami", {{"stdout", "{}"}}}});
  const std::string folder = (dir_.path()).string();
  SpawnOptions options = with_scenario({.env = {{"STANDIN_PROBE", "value with spaces"}},
                                        .stdin_bytes = std::string("{\"event\":1}\n\xff"),
                                        .cwd = folder});
  // Started by hand instead of through `run`, because the pid is needed for comparison with the
  // recorded one.
  Child child({kStandin, "desktop", "track", "--json"}, options);
  const pid_t pid = child.pid();
  const auto output = finish(child);
  ASSERT_EQ(exit_code(output.status), 0) << output.err;
  ASSERT_EQ(run({"whoami", "--json"}).out, "{}");

  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  const json& first = lines[0];
  EXPECT_EQ(first["argv0"], kStandin);
  EXPECT_EQ(first["args"], json({"desktop", "track", "--json"}));
  // Both sides are resolved first, since the temporary folder may be reached through a symbolic
  // link while a process sees its real path.
  EXPECT_EQ(fs::canonical(first["cwd"].get<std::string>()), fs::canonical(folder));
  EXPECT_EQ(first["env"]["STANDIN_PROBE"], "value with spaces");
  EXPECT_EQ(first["env"]["TESSELLON_STANDIN_SCENARIO"], scenario_path().string());
  EXPECT_EQ(first["stdin"], "{\"event\":1}\n\xef\xbf\xbd");  // the invalid byte as U+FFFD
  EXPECT_EQ(first["stdin_kind"], "pipe");
  EXPECT_EQ(first["pid"], pid);
  EXPECT_EQ(first["verb"], "desktop track");

  const json& second = lines[1];
  // This verb does not ask for `read_stdin`, so no input is recorded. The probe variable belonged
  // to the first child's options and must not show up in the second.
  EXPECT_TRUE(second["stdin"].is_null());
  EXPECT_EQ(second["stdin_kind"], "null");
  EXPECT_FALSE(second["env"].contains("STANDIN_PROBE"));
}

TEST_F(StandinTest, AListOfAnswersIsWalkedThroughPerVerb) {
  // A list gives its answers one after another, with a counter for each verb, and the last answer
  // stays once the list is used up.
  write_scenario(
      {{"login", json::array({{{"stdout", "first"}}, {{"stdout", "later"}, {"exit", 1}}})},
       {"whoami", json::array({{{"stdout", "w0"}}, {{"stdout", "w1"}}})}});
  std::vector<std::string> seen;
  // The third `login` is call 2 of a list with two answers, so it gets `later` again. The `whoami`
  // in between gets `w0` because it has its own counter.
  for (const auto& verb : {"login", "login", "whoami", "login"}) seen.push_back(run({verb}).out);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "later", "w0", "later"}));
  EXPECT_EQ(exit_code(run({"login"}).status), 1);

  std::vector<json> calls;
  for (const auto& line : records()) calls.push_back(line["call"]);
  // The call number goes on past the end of the list: the four logins are 0, 1, 2 and 3, with the
  // single `whoami` at 0 between them.
  EXPECT_EQ(calls, (std::vector<json>{0, 1, 0, 2, 3}));
}

TEST_F(StandinTest, AnswersFollowTheStateThatOtherRunsKeepInAFile) {
  const std::string state = (dir_.path() / "signed-in").string();
  // The state is nothing more than whether the file exists. `login` makes it along with its second
  // line, `logout` removes it, and `whoami` chooses its branch by it. `broken` has no `else`, so
  // it works just while the file is there.
  write_scenario(
      {{"whoami",
        {{"if_file", state}, {"then", {{"stdout", "in"}}}, {"else", {{"stdout", "out"}}}}},
       {"login",
        {{"lines",
          json::array({{{"text", "first"}}, {{"text", "done"}, {"create_file", state}}})}}},
       {"logout", {{"remove_file", state}, {"stdout", "bye"}}},
       {"broken", {{"if_file", state}, {"then", {{"stdout", "x"}}}}}});
  // The order of these runs is the test: each one sees the file as the runs before it left it.
  EXPECT_EQ(run({"whoami"}).out, "out");
  EXPECT_EQ(run({"login"}).out, "first\ndone\n");
  EXPECT_EQ(run({"whoami"}).out, "in");
  EXPECT_EQ(run({"broken"}).out, "x");
  EXPECT_EQ(run({"logout"}).out, "bye");
  EXPECT_EQ(run({"whoami"}).out, "out");
  EXPECT_EQ(run({"logout"}).out, "bye");  // nothing to remove is no failure
  // A branch the scenario lacks is a scenario the stand-in cannot carry out.
  EXPECT_NE(run({"broken"}).out.find("BAD_SCENARIO"), std::string::npos);
}

TEST_F(StandinTest, CountsTheUsageEventsItTakesAndRefuses) {
  write_scenario({{"desktop track", {{"read_stdin", true}, {"track_events", true}}}});
  // In the last input the two objects are accepted, the second without a newline after it. `[1]`
  // is valid JSON but no object and is refused, as is `not json`. The empty line counts as
  // neither, which gives 2 and 2.
  const std::vector<std::pair<std::string, json>> cases = {
      {"", {{"accepted", 0}, {"rejected", 0}}},
      {"{\"event\":\"app.launched\"}\n{\"event\":\"app.quit\"}\n",
       {{"accepted", 2}, {"rejected", 0}}},
      {"{\"event\":1}\n\n[1]\nnot json\n{\"event\":2}", {{"accepted", 2}, {"rejected", 2}}},
  };
  for (const auto& [events, answer] : cases) {
    Child child({kStandin, "desktop", "track", "--json"}, with_scenario({.stdin_bytes = events}));
    const auto output = finish(child);
    ASSERT_EQ(exit_code(output.status), 0) << output.err;
    EXPECT_EQ(json::parse(output.out), answer) << events;
  }
}

TEST_F(StandinTest, ParallelRunsEachGetTheirOwnCall) {
  constexpr int kRuns = 12;
  json answers = json::array();
  // Each answer is its own call number, so the outputs show which calls were handed out.
  for (int i = 0; i < kRuns; ++i) answers.push_back({{"stdout", std::to_string(i)}});
  write_scenario({{"login", answers}});

  // All the children are started before the first is waited for, so their runs can overlap. They
  // are held by pointer because a `Child` can be neither copied nor moved.
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kRuns; ++i) {
    children.push_back(
        std::make_unique<Child>(std::vector<std::string>{kStandin, "login"}, with_scenario()));
  }
  std::vector<int> got;
  for (auto& child : children) got.push_back(std::stoi(finish(*child).out));
  // Which child gets which number is open. Sorted, the twelve answers must be 0 to 11, so a call
  // handed out twice would leave a repeat and fail the comparison.
  std::sort(got.begin(), got.end());
  std::vector<int> expected(kRuns);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got, expected);
}

TEST_F(StandinTest, ARewrittenScenarioCountsFromTheStart) {
  write_scenario({{"login", json::array({{{"stdout", "a0"}}, {{"stdout", "a1"}}})}});
  EXPECT_EQ(run({"login"}).out, "a0");
  // Had the count gone on from the run before, the next answer would be `b1`.
  write_scenario({{"login", json::array({{{"stdout", "b0"}}, {{"stdout", "b1"}}})}});
  EXPECT_EQ(run({"login"}).out, "b0");
}

TEST_F(StandinTest, HangingRunStreamsItsLinesAndIsRecordedBeforeItIsKilled) {
  // The second line goes to stderr after 50 ms, and then the run hangs, so its output never ends
  // by itself.
  write_scenario({{"login",
                   {{"lines",
                     {{{"text", R"({"event":"opened"})"}},
                      {{"text", "note"}, {"stream", "stderr"}, {"delay_ms", 50}}}},
                    {"hang", true}}}});
  Child child({kStandin, "login", "--json"}, with_scenario());
  std::string out;
  std::string err;
  // Waits for a full line on both streams. Without this condition `pump` would read on until its
  // 30 s limit and throw.
  pump(child, out, err, [&] { return out.ends_with("\n") && err.ends_with("\n"); });
  EXPECT_EQ(out, "{\"event\":\"opened\"}\n");
  EXPECT_EQ(err, "note\n");
  EXPECT_TRUE(child.running());
  // Read while the child still hangs, which shows that the record does not wait for the run to
  // end.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["pid"], child.pid());

  ::kill(child.pid(), SIGKILL);
  const int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(StandinTest, ALineThatTakesItsGateFileAwaitsAFreshOneForTheNext) {
  const std::string gate = (dir_.path() / "raise").string();
  // One line's whole course: wait for the gate file, remove it, print the text. The same line is
  // used twice, so the second needs a new gate.
  const json line{{"after_file", gate}, {"remove_file", gate}, {"text", "alert"}};
  write_scenario({{"desktop notifications", {{"lines", {line, line}}, {"hang", true}}}});
  Child child({kStandin, "desktop", "notifications", "--json"}, with_scenario());
  std::string out;
  std::string err;
  write_file(gate, "");
  // The condition compares the whole text, so a second alert sent without a new gate would not
  // pass for the first.
  pump(child, out, err, [&] { return out == "alert\n"; });
  EXPECT_EQ(out, "alert\n");
  // The gate is already gone when the text is seen, so making it again below cannot be undone by
  // the first line's removal.
  EXPECT_FALSE(fs::exists(gate));
  // The second line goes out once the file is made again.
  write_file(gate, "");
  // `out` still holds the first alert and `pump` appends to it, hence both lines in the condition.
  pump(child, out, err, [&] { return out == "alert\nalert\n"; });
  EXPECT_EQ(out, "alert\nalert\n");
  EXPECT_FALSE(fs::exists(gate));
  ::kill(child.pid(), SIGKILL);
  child.wait();
}

TEST_F(StandinTest, BackgroundHolderKeepsTheOutputOpenAfterTheExit) {
  write_scenario({{"desktop hello", {{"stdout", "x"}, {"background_hold_ms", 1500}}}});
  Child child({kStandin, "desktop", "hello"}, with_scenario());
  // Waiting before reading is fine here, because one byte of output fits in the pipe and cannot
  // block the child.
  const int status = child.wait();  // the tool itself exits at once
  EXPECT_EQ(exit_code(status), 0);

  std::string out;
  std::string err;
  pump(child, out, err, [&] { return out == "x"; });
  pollfd fd{child.out(), POLLIN, 0};
  // A result of 0 means that the 200 ms passed without an event. A closed pipe would have counted
  // as an event and given 1. The holder stays for 1500 ms, which leaves room for this check.
  EXPECT_EQ(::poll(&fd, 1, 200), 0) << "the holder should keep stdout open and silent";

  pump(child, out, err);  // ends once the holder has gone
  EXPECT_EQ(out, "x");
}

TEST_F(StandinTest, EndsWithTheExitCodeOrSignalAsked) {
  struct Case {
    json answer;
    bool signalled;
    int value;
  };
  // The last case asks for both a signal and an exit code, and the signal wins.
  const std::vector<Case> cases = {
      {json::object(), false, 0},
      {{{"exit", 7}}, false, 7},
      {{{"delay_ms", 20}, {"exit", 3}}, false, 3},
      {{{"signal", SIGTERM}}, true, SIGTERM},
      {{{"signal", SIGKILL}, {"exit", 5}}, true, SIGKILL},
  };
  for (const auto& c : cases) {
    write_scenario({{"*", c.answer}});
    const int status = run({"daemon", "stop"}).status;
    if (c.signalled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.value) << c.answer;
    } else {
      EXPECT_EQ(exit_code(status), c.value) << c.answer;
    }
  }
}

TEST_F(StandinTest, RefusesAnswersItCannotCarryOut) {
  // In order: a misspelt key, characters that are not hex, an odd number of hex digits, an unknown
  // stream, an exit code given as text, and events to count without `read_stdin`. Each must fail
  // loudly, so that a mistake in a scenario is not taken for an answer of the tool.
  const std::vector<json> answers = {
      {{"stdot", "typo"}},     {{"stdout_hex", "zz"}},
      {{"stdout_hex", "abc"}}, {{"lines", {{{"text", "x"}, {"stream", "both"}}}}},
      {{"exit", "one"}},       {{"track_events", true}},  // events it did not read
  };
  for (const auto& answer : answers) {
    write_scenario({{"*", answer}});
    const auto output = run({"whoami"});
    EXPECT_EQ(exit_code(output.status), 2) << answer;
    EXPECT_NE(output.out.find("\"BAD_SCENARIO\""), std::string::npos) << answer;
  }
}

// An HTTP GET on a loopback port: the whole reply, or nothing when nobody answers.
std::string http_get(int port, const std::string& target) {
  // Owned by `UniqueFd`, so the early returns below close the socket too.
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd.get(), request.data(), request.size()) < 0) return {};
  std::string reply;
  char chunk[4096];
  // Reads until the other side closes the connection, so this works with a server that closes
  // after its reply. The request does not ask for that itself.
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) {
    reply.append(chunk, static_cast<size_t>(n));
  }
  return reply;
}

// The hosted app is started by the hello for the process that asked (here a shell, its owner),
// kept for that process's later hellos, leads from the web link's hand-off to the workspace, and
// ends with its owner.
TEST_F(StandinTest, TheHostedAppServesTheWebLinkForAsLongAsItsOwnerRuns) {
  const fs::path hosted = dir_.path() / "hosted.json";
  // The hello and the web link share one state file, which is how the link finds the app that the
  // hello started. The `appUrl` given here is a placeholder: the checks below expect the hosted
  // app's own address in its place.
  write_scenario({{"desktop hello",
                   {{"service_hello",
                     {{"state", (dir_.path() / "service.json").string()},
                      {"hosted", {{"state", hosted.string()}, {"organisation", "Acme & Co"}}},
                      {"hello", {{"endpoints", {{"appUrl", "https://app.invalid/"}}}}}}}}},
                  {"desktop web-link", {{"web_link", {{"state", hosted.string()}}}}}});
  // Without a hosted app the web link fails as the tool's failures do.
  const auto refused = run({"desktop", "web-link", "--next", "/workspace", "--json"});
  EXPECT_EQ(exit_code(refused.status), 1);
  EXPECT_NE(refused.out.find("\"HOSTED_APP\""), std::string::npos) << refused.out;

  const fs::path gate = dir_.path() / "owner-may-end";
  const std::string standin = "'" + kStandin + "'";
  // One shell runs both hellos and the link, so all three have the same owner. It then waits for
  // the gate file, which keeps the owner, and with it the hosted app, alive while the test sends
  // its requests.
  Child owner({"/bin/sh", "-c",
               standin + " desktop hello --json && " + standin + " desktop hello --json && " +
                   standin +
                   " desktop web-link --next '/workspace/board?view=week' --organization acme "
                   "--json && echo && while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done"},
              with_scenario());
  std::string out;
  std::string err;
  // Four newlines: one after each of the three answers and one from the bare `echo`. The `&&`
  // chain reaches that echo only if all three commands succeeded.
  pump(owner, out, err, [&] { return std::count(out.begin(), out.end(), '\n') >= 4; });
  std::istringstream lines(out);
  std::string first, second, link;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, link);
  std::ifstream state_file(hosted);
  const json state = json::parse(state_file);
  const std::string app_url = json::parse(first).at("endpoints").at("appUrl");
  EXPECT_EQ(app_url, state.at("url"));
  EXPECT_EQ(app_url, "http://127.0.0.1:" + std::to_string(state.at("port").get<int>()) + "/");
  // The second hello must give the same address, which shows that the running app was kept and not
  // started anew.
  EXPECT_EQ(json::parse(second).at("endpoints").at("appUrl"), app_url) << "a second server";
  const std::string url = json::parse(link).at("url");
  // In the `next` value the `?` becomes `%3F` and the `=` becomes `%3D`, so they are not read as
  // part of the link's own query. The slashes stay as they are.
  EXPECT_EQ(url, app_url + "cli/handoff?next=/workspace/board%3Fview%3Dweek&organization=acme");
  EXPECT_FALSE(json::parse(link).at("expiresAt").get<std::string>().empty());

  const int port = state.at("port").get<int>();
  struct Case {
    std::string target;
    std::string want;  // in the reply
  };
  // `app_url` ends in a slash, and cutting one character before its end keeps that slash as the
  // start of the request target. The hand-off follows `next` for a page under `/workspace`. No
  // `next`, another host after two slashes, the mere prefix `/workspaces`, and a value with a line
  // break all lead to plain `/workspace`.
  const std::vector<Case> cases = {
      {url.substr(app_url.size() - 1), "\r\nLocation: /workspace/board?view=week\r\n"},
      {"/cli/handoff", "\r\nLocation: /workspace\r\n"},
      {"/cli/handoff?next=%2F%2Felsewhere.invalid%2Fworkspace", "\r\nLocation: /workspace\r\n"},
      {"/cli/handoff?next=%2Fworkspaces", "\r\nLocation: /workspace\r\n"},
      {"/cli/handoff?next=%2Fworkspace%0D%0ASet-Cookie:x", "\r\nLocation: /workspace\r\n"},
      {"/workspace/board?view=week", "<h1 id=\"hosted\">Acme &amp; Co on the web</h1>"},
      {"/workspace/board?view=week", "<code id=\"route\">/workspace/board</code>"},
      {"/login", "HTTP/1.1 404 "},
  };
  for (const auto& c : cases) {
    const std::string reply = http_get(port, c.target);
    EXPECT_NE(reply.find(c.want), std::string::npos) << c.target << "\n" << reply;
  }

  // The gate lets the owner leave its loop and exit with 0. The hosted app has to end after that
  // without being told by the test.
  write_file(gate, "");
  EXPECT_EQ(exit_code(finish(owner).status), 0);
  EXPECT_TRUE(tessellon::testing::detached_process_ended(state.at("pid").get<pid_t>()))
      << "the hosted app outlived its owner";
}

// The two-verb remote script, as the app sends it to the other machine.
std::string remote_script() {
  // The outer `sh -c` makes the script independent of the user's shell, while each verb runs
  // through that shell as a login shell. Both verbs read `/dev/null`, so they cannot swallow the
  // `go` line meant for `read`. The first `echo` ends an unfinished line, so the marker stands on
  // a line of its own. If the first verb fails, its code is passed on. The end of input or any
  // word but `go` ends the script with 0.
  return R"(sh -c 'L="${SHELL:-sh}"; "$L" -lc "tessellon desktop hello --json" </dev/null || exit $?; echo; echo --tessellon-next--; read go || exit 0; [ "$go" = go ] || exit 0; exec "$L" -lc "tessellon daemon start --json" </dev/null')";
}

class FakeSshTest : public StandinTest {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_symlink(kStandin, bin() / "tessellon");
    write_scenario({{"desktop hello", {{"stdout", "{\"hello\":1}\n"}}},
                    {"daemon start", {{"stdout", "{\"started\":true}\n"}}}});
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path ssh_record() const { return dir_.path() / "ssh.jsonl"; }

  Output ssh(std::vector<std::string> args, std::string stdin_bytes, std::vector<EnvVar> env = {}) {
    args.insert(args.begin(), kFixtures + "/fake-ssh");
    // The test's folder comes first in PATH, so it wins over a `tessellon` installed on the
    // machine. The rest is kept for `sh` and the other commands.
    env.push_back({"PATH", bin().string() + ":" + std::getenv("PATH")});
    env.push_back({"FAKE_SSH_RECORD", ssh_record().string()});
    Child child(args, with_scenario({.env = env, .stdin_bytes = std::move(stdin_bytes)}));
    return finish(child);
  }
};

TEST_F(FakeSshTest, RunsBothVerbsThroughTheLoginShell) {
  const auto output =
      ssh({"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", "dev@box", remote_script()},
          "go\n", {{"FAKE_LOGIN_BANNER", "Welcome to box"}});
  // The banner appears twice because each verb gets a login shell of its own. The empty line
  // before the marker is the script's `echo` after an answer that already ended its line.
  EXPECT_EQ(output.out,
            "Welcome to box\n{\"hello\":1}\n\n--tessellon-next--\n"
            "Welcome to box\n{\"started\":true}\n");
  EXPECT_EQ(exit_code(output.status), 0) << output.err;

  const auto lines = records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["args"], json({"daemon", "start", "--json"}));
  EXPECT_EQ(lines[1]["env"]["SHELL"], kFixtures + "/fake-login-shell");
  // The second verb must not see ssh's input, though that is where the `go` came from.
  EXPECT_EQ(lines[1]["stdin_kind"], "null");

  std::ifstream in(ssh_record());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto call = json::parse(line);
  EXPECT_EQ(call["args"], json({"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", "dev@box",
                                remote_script()}));
  EXPECT_EQ(call["target"], "dev@box");
  EXPECT_EQ(call["command"], remote_script());
}

TEST_F(FakeSshTest, AnythingButTheGoWordEndsTheScriptWithoutTheSecondVerb) {
  // The first verb has already run when the word is read, so its answer is there and the exit code
  // is 0. The single record shows that the start did not follow.
  const auto output = ssh({"--", "box", remote_script()}, "stop\n");
  EXPECT_EQ(output.out, "{\"hello\":1}\n\n--tessellon-next--\n");
  EXPECT_EQ(exit_code(output.status), 0);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(FakeSshTest, SkipsOptionsAndTheirValues) {
  // The calls cover values in a separate word and joined to their option, flags bundled as in
  // `-qT`, and a destination with and without `--`. If the value of `-p` or `-J` were taken for
  // the destination, the command would no longer be `echo ok`. It may also come as two words.
  const std::vector<std::vector<std::string>> calls = {
      {"-o", "BatchMode=yes", "-p", "2200", "-i", "/k", "--", "box", "echo ok"},
      {"-oBatchMode=yes", "-l", "user", "-T", "box", "echo", "ok"},
      {"-qT", "-J", "jump", "-F", "/dev/null", "-L", "1:h:2", "-R", "3:h:4", "--", "box",
       "echo ok"},
  };
  for (const auto& call : calls) {
    const auto output = ssh(call, "");
    EXPECT_EQ(output.out, "ok\n") << ::testing::PrintToString(call) << output.err;
  }
}

TEST_F(FakeSshTest, RefusedConnectionExitsWith255) {
  const auto output =
      ssh({"-o", "BatchMode=yes", "--", "box", remote_script()}, "go\n", {{"FAKE_SSH_FAIL", "1"}});
  // Code 255 is what ssh uses for its own failures, as opposed to an exit code of the remote
  // command. The empty record shows that the script never started.
  EXPECT_EQ(output.err, "ssh: connect to host box port 22: Connection refused\n");
  EXPECT_EQ(exit_code(output.status), 255);
  EXPECT_TRUE(records().empty());
}

TEST_F(FakeSshTest, MissingRemoteToolFailsLikeAPosixShell) {
  // Takes the link away after `SetUp` made it. The login shell then ends with 127, the code for a
  // command that was not found, and the script's `exit $?` hands it on.
  fs::remove(bin() / "tessellon");
  const auto output = ssh({"--", "box", remote_script()}, "go\n");
  EXPECT_EQ(exit_code(output.status), 127);
  EXPECT_NE(output.err.find("tessellon: not found"), std::string::npos) << output.err;
}

// The probe the app runs through the user's login shell.
const std::string kPosixProbe = R"(printf '__TESSELLON_PATH__%s__TESSELLON_PATH__' "$PATH")";
// In fish `$PATH` is a list, so it is joined with colons to give the same form as the POSIX probe.
const std::string kFishProbe =
    R"(printf '__TESSELLON_PATH__%s__TESSELLON_PATH__' (string join : $PATH))";

TEST(ProbeShellTest, ShellsAnswerOnlyTheProbeTheyExpect) {
  struct Case {
    std::string shell;
    std::vector<std::string> flags;
    std::string command;
    std::string between;  // nothing found: empty
    int code;
  };
  // The stubs tell apart what the caller must handle: flags without `-i` are refused with 2, and
  // the fish stub refuses POSIX syntax with 1. `spaces-sh` succeeds with a blank path, and
  // `fail-sh` prints a good path but exits with 3, so neither the output nor the code is enough
  // alone.
  const std::vector<Case> cases = {
      {"posix-sh", {"-l", "-i", "-c"}, kPosixProbe, "/login/bin:/usr/bin", 0},
      {"posix-sh", {"-l", "-c"}, kPosixProbe, "", 2},
      {"stub-fish", {"-l", "-i", "-c"}, kFishProbe, "/login/bin:/usr/bin", 0},
      {"stub-fish", {"-l", "-i", "-c"}, kPosixProbe, "", 1},
      {"spaces-sh", {"-l", "-i", "-c"}, kPosixProbe, "   ", 0},
      {"fail-sh", {"-l", "-i", "-c"}, kPosixProbe, "/login/bin:/usr/bin", 3},
  };
  const std::string marker = "__TESSELLON_PATH__";
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kFixtures + "/shells/" + c.shell};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.push_back(c.command);
    Child child(argv, {.env = {{"STUB_LOGIN_PATH", "/login/bin:/usr/bin"}}});
    const auto output = finish(child);
    const auto open = output.out.find(marker);
    // If the first marker is missing, the second is not looked for and both positions stay `npos`.
    const auto close = open == std::string::npos ? open : output.out.find(marker, open + 1);
    // The text strictly between the markers. The marker has 18 characters, so an opening one at 13
    // and a closing one at 50 leave 50 - 13 - 18 = 19, the length of `/login/bin:/usr/bin`.
    const std::string between =
        close == std::string::npos
            ? ""
            : output.out.substr(open + marker.size(), close - open - marker.size());
    EXPECT_EQ(between, c.between) << c.shell << ": " << output.out;
    EXPECT_EQ(exit_code(output.status), c.code) << c.shell;
  }
}

// The noise stands on both sides, so a reader that took the whole output, or everything after the
// first marker, would get a wrong path.
TEST(ProbeShellTest, PosixShellPutsNoiseAroundTheMarkers) {
  Child child({kFixtures + "/shells/posix-sh", "-l", "-i", "-c", kPosixProbe},
              {.env = {{"STUB_LOGIN_PATH", "/p"}}});
  const auto output = finish(child);
  EXPECT_TRUE(output.out.starts_with("Welcome back\n")) << output.out;
  EXPECT_NE(output.out.find("__TESSELLON_PATH__/p__TESSELLON_PATH__ bye\n"), std::string::npos)
      << output.out;
}

TEST(ProbeShellTest, HangingShellLeavesAGrandchildHoldingItsOutput) {
  TempFolder dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  Child child({kFixtures + "/shells/hang-sh", "-l", "-i", "-c", kPosixProbe},
              {.env = {{"STUB_PID_FILE", pid_file.string()}}});
  // The shell and its grandchild start on their own time, so the pid file is awaited for up to 10
  // s and its absence then fails the test.
  const auto deadline = Clock::now() + 10s;
  while (!fs::exists(pid_file) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(pid_file));
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);

  // Killing the shell alone leaves its output open; only the grandchild's end closes it.
  EXPECT_TRUE(child.running());
  ::kill(child.pid(), SIGKILL);
  // Reaps the shell alone. The grandchild is not a child of the test and cannot be waited for
  // here, so its end is seen through the pipe.
  child.wait();
  std::string out;
  std::string err;
  pump(child, out, err, [&] { return out == "Welcome back\n"; });
  pollfd fd{child.out(), POLLIN, 0};
  EXPECT_EQ(::poll(&fd, 1, 200), 0) << "the grandchild should still hold stdout";
  // A result of 0 also shows that the grandchild was still there to receive the signal after the
  // shell's end.
  ASSERT_EQ(::kill(grandchild, SIGKILL), 0);
  // With the last holder gone both streams end and `pump` returns by itself. The text is
  // unchanged, so this shell never answered the probe.
  pump(child, out, err);
  EXPECT_EQ(out, "Welcome back\n");
}

}  // namespace

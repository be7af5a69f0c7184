#pragma once
// Shared helpers for tests: a runtime to run tasks on, temporary folders, stand-in scenarios.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "cli/tool.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "util/logging.hpp"

namespace tessellon::testing {

// A task's result in a form Asio's co_spawn can hold (it default-constructs the result).
template <class T>
Task<std::optional<T>> optional_result(Task<T> task) {
  co_return co_await std::move(task);
}

// Runs a task on the runtime and waits for its result in the calling thread.
template <class T>
T run_task(Runtime& rt, Task<T> task) {
  if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
    return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
  } else {
    return *asio::co_spawn(task_strand(rt.executor()), optional_result(std::move(task)),
                           asio::use_future)
                .get();
  }
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every JSON line of a record file.
inline std::vector<nlohmann::json> read_records(const std::filesystem::path& p) {
  std::vector<nlohmann::json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// The stand-in tool with a scenario of its own; the scenario is found through the environment
// variable that every child inherits.
class StandinFixture : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TESSELLON_STANDIN_SCENARIO", scenario_path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TESSELLON_STANDIN_SCENARIO"); }

  std::filesystem::path scenario_path() const { return dir_ / "scenario.json"; }
  std::filesystem::path record_path() const { return dir_ / "record.jsonl"; }

  void scenario(nlohmann::json verbs) {
    nlohmann::json doc{{"record", record_path().string()}, {"verbs", std::move(verbs)}};
    write_file(scenario_path(), doc.dump());
  }
  std::vector<nlohmann::json> records() const { return read_records(record_path()); }

  cli::CliTool tool() const { return cli::CliTool{TESSELLON_STANDIN_TOOL, {}, {}, {}}; }

  TempDir dir_;
  Runtime rt_{2};
};

// Sets (or, with none, removes) an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The other machine of the SSH tests: the stand-in ssh runs the remote command here, and the
// remote `tessellon` is the stand-in tool, found first in PATH. Undone when it goes.
class StandinRemote {
 public:
  explicit StandinRemote(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_symlink(TESSELLON_STANDIN_TOOL, dir_ / "bin" / "tessellon");
    old_path_ = ::getenv("PATH");
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_SSH_RECORD", ssh_record().c_str(), 1);
  }
  ~StandinRemote() {
    ::setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"FAKE_SSH_RECORD", "FAKE_SSH_FAIL", "FAKE_LOGIN_BANNER"}) {
      ::unsetenv(name);
    }
  }
  StandinRemote(const StandinRemote&) = delete;
  StandinRemote& operator=(const StandinRemote&) = delete;

  // The tool as the app runs it on that machine.
  cli::CliTool tool(std::vector<std::string> fixed_args = {}) const {
    return cli::CliTool{
        std::string(TESSELLON_FIXTURES_DIR) + "/fake-ssh", std::move(fixed_args), {}, "dev@box"};
  }
  // PATH as it was, without the remote `tessellon`.
  const std::string& old_path() const { return old_path_; }
  std::filesystem::path ssh_record() const { return dir_ / "ssh.jsonl"; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

// A `desktop hello --json` answer of a current tool, as the tool prints it.
inline nlohmann::json sample_hello_answer() {
  return nlohmann::json::parse(R"({"protocol":{"current":1,"supports":[1]},
    "cli":{"version":"1.4.2","installMethod":"native","releaseChannel":"stable",
           "executable":"/x","node":"20","platform":"linux"},
    "paths":{"home":"/h","logs":"/h/logs"},"daemon":{"running":false},
    "account":{"signedIn":false},
    "endpoints":{"appUrl":"https://a","apiUrl":"https://b","workspaceUrl":"https://c"},
    "preferences":{}})");
}

// Waits until `done` holds and says whether it did. The bound only ends the wait of a failing
// test, so it is wide: a busy machine slows what a test waits for, never what it checks.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds within = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True once no process with this pid exists any more (it was killed and reaped).
inline bool process_gone(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(30)) {
  return eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, within);
}

// True once a process that is not our child (a detached service, an orphan) has ended: it no
// longer exists, or it is a zombie waiting for init, which may take a second or more to reap it.
inline bool detached_process_ended(pid_t pid,
                                   std::chrono::milliseconds within = std::chrono::seconds(30)) {
  const auto zombie = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
  };
  return eventually([&] { return (::kill(pid, 0) != 0 && errno == ESRCH) || zombie(); }, within);
}

// The pids of this process's own children whose name is `name`.
inline std::vector<pid_t> child_processes(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = read_file(entry.path() / "stat");
    } catch (const std::exception&) {
      continue;  // the process ended meanwhile
    }
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == name) {
      out.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
  }
  return out;
}

}  // namespace tessellon::testing

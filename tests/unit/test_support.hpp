#pragma once
// Shared helpers for tests: a runtime to run tasks on, temporary folders, stand-in scenarios.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/tool.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace tessellon::testing {

// Runs a task on the runtime and waits for its result in the calling thread.
template <class T>
T run_task(Runtime& rt, Task<T> task) {
  return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessellon-test-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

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

// True once no process with this pid exists any more (it was killed and reaped).
inline bool process_gone(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(3)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tessellon::testing

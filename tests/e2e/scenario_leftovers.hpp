#pragma once
// Ends what a window test's run started and left (the stand-in service, a stream the app still
// reads): each such process carries the run's scenario path in its environment.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/proc_file.hpp"

namespace tessellon::testing {

inline void end_processes_of_scenario(const std::string& scenario) {
  const std::string mark = "TESSELLON_STANDIN_SCENARIO=" + scenario + '\0';
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string text = read_proc_file(entry.path() / "environ");
    if (text.find(mark) != std::string::npos) ::kill(pid, SIGTERM);
  }
}

}  // namespace tessellon::testing

#pragma once
// What a window test program sets up before GTK starts: a home of its own, so that nothing of the
// user's is read or written, and a stand-in scenario the app's tool runs answer from.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tessellon::testing {

// A fresh folder made from `pattern` (ending in XXXXXX) as HOME and the tool's home, the XDG
// folders unset so that they follow HOME, and a fast login shell; none when it cannot be made.
inline std::optional<std::filesystem::path> make_own_home(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const std::filesystem::path work = pattern;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    ::unsetenv(name);
  }
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("TESSELLON_HOME", (work / "tool-home").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  return work;
}

// Writes the stand-in scenario into `folder` (scripts/standin_scenario.sh under `source_dir`) and
// points the app at `standin_tool` with it; the scenario's path, or none when it failed.
inline std::optional<std::string> use_standin_scenario(const std::string& source_dir,
                                                       const std::filesystem::path& folder,
                                                       const char* standin_tool) {
  const std::string command = "bash '" + source_dir + "/scripts/standin_scenario.sh' '" +
                              folder.string() + "' 120000";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  if (!read) return std::nullopt;
  std::string scenario = line;
  while (!scenario.empty() && scenario.back() == '\n') scenario.pop_back();
  ::setenv("TESSELLON_STANDIN_SCENARIO", scenario.c_str(), 1);
  ::setenv("TESSELLON_DESKTOP_CLI", standin_tool, 1);
  return scenario;
}

}  // namespace tessellon::testing

#pragma once
// The tool's `self` verbs as the app reads them: what `self status`, `self install` and
// `self uninstall` answer, and whether an install the app starts on its own may set up PATH.

#include <optional>
#include <string>
#include <vector>

#include "cli/hello_reply.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

// One `tessellon` executable found on the PATH.
struct PathEntry {
  std::string path;
  std::optional<std::string> real_path;
  bool managed = false;
  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

struct SelfStatus {
  bool installed = false;
  InstallMethod install_method = InstallMethod::Unknown;
  std::string version;
  std::string release_channel;
  std::string home;
  std::optional<std::string> current;
  std::vector<std::string> versions;
  std::optional<std::string> path_setup;
  std::vector<PathEntry> on_path;
  bool shadowed = false;
  std::optional<UpdateSummary> update;
  friend bool operator==(const SelfStatus&, const SelfStatus&) = default;
};

// Whether a copy the tool manages is on the PATH (then the app offers to remove it).
bool managed_on_path(const SelfStatus& status);

struct SelfInstallResult {
  std::string version;
  std::string current;
  std::string installed_by;
  std::string path_setup;
  std::optional<std::string> path_changed;  // the file in which the tool set up PATH
  std::optional<std::string> hint;
  friend bool operator==(const SelfInstallResult&, const SelfInstallResult&) = default;
};

struct SelfUninstallResult {
  std::vector<std::string> removed;
  bool purged = false;
  friend bool operator==(const SelfUninstallResult&, const SelfUninstallResult&) = default;
};

util::JsonResult<PathEntry> read_json(const util::Json& j, util::JsonTag<PathEntry>);
util::JsonResult<SelfStatus> read_json(const util::Json& j, util::JsonTag<SelfStatus>);
util::JsonResult<SelfInstallResult> read_json(const util::Json& j,
                                              util::JsonTag<SelfInstallResult>);
util::JsonResult<SelfUninstallResult> read_json(const util::Json& j,
                                                util::JsonTag<SelfUninstallResult>);

// One JSON value as the record; only white space may follow it.
util::JsonResult<SelfStatus> read_self_status(std::string_view text);
util::JsonResult<SelfInstallResult> read_self_install_result(std::string_view text);

// The skip flag of an install the app does on its own: PATH is set up only during the first
// run, and only when the user chose "auto" on the welcome page. `path_setup_auto` is none when
// no choice was stored.
bool path_setup_skipped(bool first_run_done, std::optional<bool> path_setup_auto);

}  // namespace tessellon::cli

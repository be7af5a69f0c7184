/*
 * Locates the command-line tool and the copy shipped with the app. The tool can come from an
 * environment override, from the managed install under the tool home, or from PATH and a few usual
 * folders; the shipped copy is described by a manifest in the resource folder. The lookups keep no
 * state and read the environment and the disk anew on each call. A source that is missing or
 * unusable comes back empty, so callers can move on to the next.
 */
#include "shell/boot/tool_locator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/json_reader.hpp"
#include "util/logging.hpp"
#include "util/semver.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;

namespace {

// Copies the value, since a later change to the environment may invalidate the pointer. A variable
// set to nothing gives an empty string, not none, so callers test for that themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Splits on whitespace alone; quotes have no special meaning.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  // For " 1.2.0\n" first is 1 and last is 5, so five characters are kept: "1.2.0".
  return std::string(text.substr(first, last - first + 1));
}

// All or nothing: the manifest has to parse, its version has to be a semantic version, and the
// program has to be a regular file beside it.
std::optional<SeedManifest> read_seed_files(const fs::path& dir) {
  std::ifstream in(dir / "seed.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto manifest = util::read_json_text(text.str(), [&](const util::Json& j) {
    util::ObjectReader r(j, "SeedManifest");
    SeedManifest m;
    r.required("version", m.version);
    return r.finish(std::move(m));
  });
  if (!manifest) return std::nullopt;
  manifest->version = trimmed(manifest->version);
  if (!util::parse_semver(manifest->version)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(dir / "tessellon", ec)) return std::nullopt;
  // These two come from the folder, not from the JSON, which supplies the version only.
  manifest->program = dir / "tessellon";
  manifest->dir = dir;
  return std::move(*manifest);
}

}  // namespace

std::optional<cli::CliTool> tool_from_env_override() {
  const auto value = env_text(kCliOverrideVariable.data());
  // A value that is not text names no program we could report or run faithfully.
  if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
  // "tool --flag x" gives the program "tool" with the arguments "--flag" and "x". A blank value
  // has no words and counts as unset.
  auto parts = words(*value);
  if (parts.empty()) return std::nullopt;
  cli::CliTool tool;
  tool.program = std::move(parts.front());
  tool.args.assign(std::make_move_iterator(parts.begin() + 1),
                   std::make_move_iterator(parts.end()));
  return tool;
}

cli::CliTool tool_at_path(std::string program) {
  cli::CliTool tool;
  tool.program = std::move(program);
  return tool;
}

std::optional<SeedManifest> read_seed_manifest(const fs::path& resource_dir) {
  const fs::path dir = resource_dir / "cli";
  auto manifest = read_seed_files(dir);
  if (!manifest) {
    logging::get("tessellon_desktop_lib::shell::boot")->info("no bundled CLI in {}", dir.string());
  }
  return manifest;
}

std::optional<fs::path> app_resource_dir() {
  // The override wins unless it is empty. Otherwise the folder is found from the executable:
  // /opt/app/bin/x leads to /opt/app/share/tessellon-desktop.
  if (auto dir = env_text("TESSELLON_DESKTOP_RESOURCES"); dir && !dir->empty()) return *dir;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path().parent_path() / "share" / "tessellon-desktop";
}

// A TESSELLON_HOME that is set and not empty is used as it is; only the HOME fallback adds a
// folder name.
std::optional<fs::path> tool_home_dir() {
  if (auto home = env_text("TESSELLON_HOME"); home && !home->empty()) return fs::path(*home);
  auto user_home = env_text("HOME");
  if (!user_home || user_home->empty()) return std::nullopt;
  return fs::path(*user_home) / ".tessellon";
}

std::optional<fs::path> managed_tool_path() {
  auto home = tool_home_dir();
  if (!home) return std::nullopt;
  return *home / "current" / "tessellon";
}

bool seed_tool_is_newer(std::string_view installed, std::string_view seed) {
  auto have = util::parse_semver(trimmed(installed));
  // An installed version that cannot be read counts as older, so the seed wins. An unreadable seed
  // never does, and equal versions give false: 1.2.0 against 1.3.0 is true, 1.3.0 against itself
  // is not.
  if (!have) return true;
  auto bundled = util::parse_semver(seed);
  if (!bundled) return false;
  return *have < *bundled;
}

std::optional<cli::ExistingCli> find_existing_tool(const fs::path& tool_home,
                                                   std::optional<std::string> path_value) {
  const fs::path managed = tool_home / "current" / "tessellon";
  std::error_code ec;
  if (fs::exists(managed, ec)) {
    // Existing is not enough: a managed file that cannot be identified falls through to the wider
    // search.
    if (auto found = cli::identify_tool_install(managed)) return found;
  }
  // A PATH given by the caller replaces the one in this process; the two are not merged.
  if (!path_value) path_value = env_text("PATH");
  std::vector<fs::path> candidates;
  if (path_value) {
    for (const auto& dir : cli::split_path_list(*path_value)) {
      candidates.push_back(dir / "tessellon");
    }
  }
  // Added whatever PATH holds and listed after its folders, so a tool in these places is still a
  // candidate when PATH is short or unset.
  candidates.emplace_back("/usr/local/bin/tessellon");
  candidates.emplace_back("/opt/homebrew/bin/tessellon");
  if (auto home = env_text("HOME"); home && !home->empty()) {
    for (const char* sub : {".local/bin", ".npm-global/bin", ".volta/bin", ".yarn/bin"}) {
      candidates.push_back(fs::path(*home) / sub / "tessellon");
    }
  }
  return cli::find_tool_in_dirs(candidates);
}

}  // namespace tessellon::shell

/*
 * Recognises an installed tool from the path of its executable and gives its version and install
 * method. The path is first resolved through its links. The native layout is then judged from
 * folder names alone; if it does not fit, an npm package folder is looked for and the version read
 * from its package.json. The search over candidates runs this on each existing path until one is
 * recognised.
 */
#include "cli/install_identification.hpp"

#include <fstream>
#include <iterator>

#include "util/json_reader.hpp"
#include "util/semver.hpp"
#include "util/utf8.hpp"

namespace tessellon::cli {
namespace {

namespace fs = std::filesystem;

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

// The native layout: the executable sits directly in a version folder below "versions".
std::optional<std::string> native_version(const fs::path& resolved) {
  // For /home/u/versions/1.4.0/tessellon this is the folder 1.4.0, whose parent is versions, so
  // the result is "1.4.0".
  const fs::path version_dir = resolved.parent_path();
  // A bare file name has an empty parent, and the root is its own parent.
  if (version_dir.empty() || version_dir == resolved) return std::nullopt;
  const fs::path versions = version_dir.parent_path();
  if (versions.empty() || versions == version_dir) return std::nullopt;
  if (versions.filename() != "versions") return std::nullopt;
  const std::string name = version_dir.filename().string();
  if (!util::is_valid_utf8(name) || !util::parse_semver(name)) return std::nullopt;
  return name;
}

bool ends_with_package_name(const fs::path& dir) {
  const fs::path last = dir.filename();
  const fs::path before = dir.parent_path().filename();
  return last == "cli" && before == "@tessellon";
}

// The package folder around the executable: the path itself or one of its ancestors.
std::optional<fs::path> package_dir_above(const fs::path& resolved) {
  fs::path dir = resolved;
  for (;;) {
    // A folder with the right name but no package.json does not end the climb.
    if (ends_with_package_name(dir) && regular_file_at(dir / "package.json")) return dir;
    fs::path parent = dir.parent_path();
    // A relative path runs out as empty and an absolute one repeats at the root; the loop needs
    // both tests to end.
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

// The package folder beside a bin folder: a global npm prefix's two layouts.
std::optional<fs::path> package_dir_beside(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  if (bin.empty()) return std::nullopt;
  // For /usr/local/bin/tessellon the second form leads to
  // /usr/local/lib/node_modules/@tessellon/cli.
  for (const char* rel : {"node_modules/@tessellon/cli", "../lib/node_modules/@tessellon/cli"}) {
    fs::path dir = bin / rel;
    if (regular_file_at(dir / "package.json")) return dir;
  }
  return std::nullopt;
}

std::optional<std::string> package_version(const fs::path& package_dir) {
  std::ifstream in(package_dir / "package.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !util::is_valid_utf8(text)) return std::nullopt;
  auto json = util::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto version = json->find("version");
  if (version == json->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

}  // namespace

std::optional<ExistingCli> identify_tool_install(const fs::path& executable) {
  std::error_code ec;
  fs::path resolved = fs::canonical(executable, ec);
  // A path that cannot be resolved is still judged by its own names.
  if (ec) resolved = executable;

  if (auto version = native_version(resolved)) {
    return ExistingCli{std::move(*version), executable.string(), "native"};
  }
  std::optional<fs::path> package = package_dir_above(resolved);
  // The path as given is used here, since resolving a link may have led out of the bin folder.
  if (!package) package = package_dir_beside(executable);
  if (!package) return std::nullopt;
  // Once a package folder is chosen, no other is tried.
  auto version = package_version(*package);
  if (!version) return std::nullopt;
  return ExistingCli{std::move(*version), executable.string(), "npm"};
}

std::optional<ExistingCli> find_tool_in_dirs(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    const auto status = fs::status(candidate, ec);
    if (ec || !fs::exists(status)) continue;  // missing, or a dangling link
    // A candidate that exists but is not recognised does not stop the search.
    if (auto found = identify_tool_install(candidate)) return found;
  }
  return std::nullopt;
}

std::vector<fs::path> split_path_list(std::string_view value) {
  std::vector<fs::path> out;
  // "a::b" gives "a", "" and "b"; an empty value gives one empty path.
  for (;;) {
    const auto colon = value.find(':');
    out.emplace_back(value.substr(0, colon));
    if (colon == std::string_view::npos) return out;
    value.remove_prefix(colon + 1);
  }
}

}  // namespace tessellon::cli

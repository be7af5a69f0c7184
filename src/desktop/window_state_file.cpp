/*
 * Loads the window states from their file and saves them through a temporary file that is renamed
 * over the old one. The JSON itself is left to read_window_states() and write_window_states().
 */
#include "desktop/window_state_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tessellon::desktop {

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return read_window_states(text.str());
}

std::expected<void, std::string> save_window_states(const std::filesystem::path& file,
                                                    const WindowStates& states) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected(
        fmt::format("could not create {}: {}", file.parent_path().string(), ec.message()));
  // In the same folder, so the rename stays within one file system; the process id keeps two
  // running processes from sharing a temporary file.
  const std::filesystem::path temp = file.string() + fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << write_window_states(states);
    // Without the flush, a write error could first appear when the stream closes, after the check.
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return std::unexpected(fmt::format("could not write {}", temp.string()));
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    // A separate code, so that ec still holds the rename's error for the message.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(fmt::format("could not replace {}: {}", file.string(), ec.message()));
  }
  return {};
}

}  // namespace tessellon::desktop

#pragma once
// The login shell's PATH. A desktop app inherits a short PATH, while the tool and what it runs
// are usually found only through the PATH the user's login shell builds; so the app asks that
// shell once, at most 5 s, and gives every tool run the answer.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"

namespace tessellon::cli {

inline constexpr std::string_view kPathMarker = "__TESSELLON_PATH__";
inline constexpr std::chrono::milliseconds kPathProbeLimit{5000};

// The command the shell runs: the fish form for a shell whose path ends in "fish".
std::string path_probe_command(std::string_view shell);

// The text between the first marker and the next one, trimmed; none when a marker is missing or
// nothing is left.
std::optional<std::string> extract_login_path(std::string_view output);

// Two PATH entries name the same folder when they are byte-equal or equal component by
// component (a trailing or doubled slash makes no difference).
bool same_path_entry(std::string_view a, std::string_view b);

// The login PATH's entries, then each entry of the app's PATH that the list lacks, joined by ":".
std::string merge_login_path(std::string_view login_path, std::optional<std::string_view> app_path);

// Runs `shell -l -i -c <probe>` in a session of its own and gives the merged PATH, or none when
// anything goes wrong (the shell is missing, hangs past the limit, prints no markers). The shell
// and all it started are killed when it does not finish in time.
namespace detail {
Task<std::optional<std::string>> probe_login_path(std::optional<std::string> shell,
                                                  std::optional<std::string> app_path,
                                                  std::chrono::milliseconds limit);
}
// Takes its arguments by value and hands them on by move (see run_tool).
inline Task<std::optional<std::string>> probe_login_path(
    std::optional<std::string> shell, std::optional<std::string> app_path,
    std::chrono::milliseconds limit = kPathProbeLimit) {
  return detail::probe_login_path(std::move(shell), std::move(app_path), limit);
}

// The same with SHELL and PATH taken from the app's environment.
Task<std::optional<std::string>> probe_login_path_from_env();

}  // namespace tessellon::cli

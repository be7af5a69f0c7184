#pragma once
// Logging: one spdlog logger per target (a module path such as
// "tessellon_desktop_lib::cli::runner"), all writing through one shared set of sinks:
// standard output and, once `init_log_file` ran, the app's log file. Time stamps are UTC.

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tessellon::logging {

// The log file's limit; see util/log_file.hpp for what happens there.
inline constexpr std::size_t kMaxLogFileBytes = 40000;

// The logger of one target; created on first use, at info level.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds the log file (parent folders created). Returns false when the file cannot be opened;
// logging then goes on to standard output only.
bool init_log_file(const std::filesystem::path& file, std::size_t max_bytes = kMaxLogFileBytes);

// The sinks every logger writes to; tests add a capturing sink here.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks();

// The record layout used by every sink: "2026-12-14T15:36:48.123Z INFO target: message".
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace tessellon::logging

#pragma once
// The app's log file: a file that never grows past its limit. When the next record would not
// fit, the file becomes the previous file (its name with ".1", replacing an older one) and a new
// one starts, so the newest records are always kept, and the ones before them for one more file.
// Only bytes that reached the disk count: a record the disk refused (a full disk) is taken out
// again and rotates nothing, and an empty file never rotates over the previous one.

#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <filesystem>
#include <memory>

#include "util/write_all.hpp"

namespace tessellon::logging {

// Writes to a descriptor as write(2) does; tests put a small disk in its place.
using LogWriter = util::FdWriter;

// The log file at `path` (parent folders made) as a sink with the app's record layout; null when
// the file cannot be opened. A record longer than `max_bytes` is cut to fit.
std::shared_ptr<spdlog::sinks::sink> open_log_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes, LogWriter write = {});

}  // namespace tessellon::logging

#pragma once
// settings.json on disk: the tolerant read at start and whole-file saves that never leave a
// truncated file, never let an older copy replace a newer one, and never drop a file that could
// not be read without keeping it aside first.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "shell/core/settings.hpp"

namespace tessellon::shell {

struct SettingsRead {
  Settings settings;
  bool existed = false;   // the file's metadata could be read
  bool bad_file = false;  // it exists but could not be read or held a bad value: defaults
};

// Never fails: a missing file gives the defaults silently; a file that cannot be read or holds a
// bad value gives the defaults with a warning and is left on disk as it is.
SettingsRead read_settings(const std::filesystem::path& path);

// One whole write: parent folders created, a temporary file of its own in the same folder,
// flushed to disk, renamed over `path`. On failure the old file is untouched and the temporary
// file is removed.
std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& path);

// Keeps what is at `path` under a name next to it that says it was unreadable
// (settings.json.unreadable-<UTC time>, with -2, -3 ... when taken), never over an earlier copy.
// Gives that name, or none when there is nothing a save could lose (no file, or a folder).
std::expected<std::optional<std::filesystem::path>, std::error_code> keep_unreadable_aside(
    const std::filesystem::path& path);

// Temporary files of saves that were interrupted (the process was killed between write and
// rename); removed at start, before any save.
void remove_leftover_temporaries(const std::filesystem::path& path);

// A copy of the live settings for saving, stamped in the order the copies were taken.
struct SettingsSnapshot {
  Settings settings;
  std::uint64_t generation = 0;
};

// settings.json for the app's life. Every save goes through here, from any thread.
class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // `read_settings`, once at start; also clears what interrupted saves left behind and notes a
  // bad file so that the first save keeps it aside.
  SettingsRead load();

  // Stamp a copy while holding the lock that guards `settings`, so that stamps follow the order
  // of the changes.
  SettingsSnapshot snapshot(const Settings& settings);

  // Saves never overlap. A snapshot older than one already written is not written (the newer
  // file already holds its changes) and counts as saved. Before the first save over a bad file
  // that file is kept aside; when that fails, the save fails and the file stays.
  std::expected<void, std::error_code> save(const SettingsSnapshot& snapshot);

  // A stamped copy is not on disk yet: its save is queued, running, or failed.
  bool has_unsaved();

 private:
  std::filesystem::path path_;
  std::atomic<std::uint64_t> next_generation_{1};
  std::mutex save_mutex_;
  std::uint64_t written_generation_ = 0;  // under save_mutex_
  bool keep_aside_pending_ = false;       // under save_mutex_
};

}  // namespace tessellon::shell

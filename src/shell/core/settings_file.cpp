#include "shell/core/settings_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

#include "util/logging.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace tessellon::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tessellon_desktop_lib::settings";
constexpr std::string_view kTempSuffix = ".json.tmp";

std::error_code last_error() {
  return {errno, std::system_category()};
}

// settings.json is a few kilobytes; anything near this is not the app's file.
constexpr std::size_t kSettingsLimit = 16 * 1024 * 1024;

// The bytes of a regular file of at most kSettingsLimit bytes. Anything else is refused without
// waiting on it (a FIFO) or reading it whole (a device, a huge file): invalid_argument for what
// is no regular file, file_too_large for a bigger one.
std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::string text;
  std::array<char, 8192> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
    if (text.size() > kSettingsLimit) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
  }
  return text;
}

std::string read_error_text(const std::error_code& ec) {
  if (ec == std::errc::invalid_argument) return "not a regular file";
  if (ec == std::errc::file_too_large) return "larger than 16 MiB";
  return ec.message();
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// "settings" for settings.json: temporary files are "<stem>.<unique>.json.tmp".
std::string temp_stem(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
  return name;
}

std::string unique_part() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}-{}-{:016x}", ::getpid(), counter.fetch_add(1), random());
}

// What `unique_part` gives: PID-COUNTER-16 hex digits.
bool is_unique_part(std::string_view part) {
  const auto digits = [](std::string_view s, bool hex) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [hex](char c) {
      return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
  };
  const auto first = part.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = part.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view random = part.substr(second + 1);
  return digits(part.substr(0, first), false) &&
         digits(part.substr(first + 1, second - first - 1), false) && random.size() == 16 &&
         digits(random, true);
}

// Creates a temporary file of its own next to `path`.
std::expected<std::pair<fs::path, int>, std::error_code> create_temp(const fs::path& path) {
  const fs::path folder = folder_of(path);
  const std::string stem = temp_stem(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = folder / fmt::format("{}.{}{}", stem, unique_part(), kTempSuffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(temp), fd};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Makes a rename in `folder` survive a power cut; a failure here changes nothing for the
// running app, so it is not reported.
void sync_folder(const fs::path& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Copies the bytes into a new file that must not exist yet.
std::error_code copy_exclusive(const fs::path& from, const fs::path& to) {
  auto bytes = read_whole(from);
  if (!bytes) return bytes.error();
  util::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.ok()) return last_error();
  std::error_code ec = util::write_all(out.get(), *bytes);
  if (!ec && ::fsync(out.get()) != 0) ec = last_error();
  if (const auto closed = out.close(); !ec) ec = closed;
  if (ec) ::unlink(to.c_str());
  return ec;
}

}  // namespace

SettingsRead read_settings(const fs::path& path) {
  auto log = logging::get(kLogTarget);
  SettingsRead out;
  struct stat st {};
  out.existed = ::stat(path.c_str(), &st) == 0;
  if (!out.existed && errno == ENOENT) return out;

  auto text = read_whole(path);
  if (!text) {
    log->warn("cannot read {}: {}", path.string(), read_error_text(text.error()));
    out.bad_file = true;
    return out;
  }
  auto settings = parse_settings_text(*text);
  if (!settings) {
    // The parser quotes what it read, which may be bytes that are not text.
    log->warn("ignoring unreadable {}: {}", path.string(),
              util::decode_utf8_lossy(settings.error()));
    out.bad_file = true;
    return out;
  }
  out.settings = std::move(*settings);
  return out;
}

std::expected<void, std::error_code> save_settings(const Settings& settings, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  const std::string text = settings_file_text(settings);

  auto temp = create_temp(path);
  if (!temp) return std::unexpected(temp.error());
  auto& [temp_path, raw_fd] = *temp;
  util::UniqueFd fd(raw_fd);
  ec = util::write_all(fd.get(), text);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (const auto closed = fd.close(); !ec) ec = closed;
  if (!ec && ::rename(temp_path.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp_path.c_str());
    return std::unexpected(ec);
  }
  sync_folder(folder_of(path));
  return {};
}

std::expected<std::optional<fs::path>, std::error_code> keep_unreadable_aside(
    const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_error());
  }
  // A folder in the file's place cannot be renamed over, so a save cannot lose it.
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  // What is no small regular file (a link, a FIFO, a device, a huge file) moves aside as it is:
  // copying would wait on it or read it without end.
  const bool move = !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kSettingsLimit;

  const std::string base = path.string() + ".unreadable-" + utc_stamp();
  for (int n = 1; n <= 1000; ++n) {
    const fs::path aside = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    if (move) {
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        return aside;
      }
      const std::error_code moved = last_error();
      if (moved == std::errc::file_exists) continue;
      if (moved == std::errc::no_such_file_or_directory) return std::nullopt;
      return std::unexpected(moved);
    }
    std::error_code ec = copy_exclusive(path, aside);
    if (ec == std::errc::permission_denied) {
      // Bytes we may not read can still get a second name; the save that follows replaces the
      // name settings.json, never the file behind it.
      ec = ::link(path.c_str(), aside.c_str()) == 0 ? std::error_code() : last_error();
    }
    if (!ec) return aside;
    if (ec == std::errc::file_exists) continue;
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(ec);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void remove_leftover_temporaries(const fs::path& path) {
  const fs::path folder = folder_of(path);
  const std::string prefix = temp_stem(path) + ".";
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(kTempSuffix) ||
        !is_unique_part(std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - kTempSuffix.size()))) {
      continue;
    }
    // Only a file of ours: never a link, a folder or another user's file.
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
      logging::get(kLogTarget)->info("removed {}, left by an interrupted save", name);
    }
  }
}

SettingsRead SettingsFile::load() {
  remove_leftover_temporaries(path_);
  SettingsRead read = read_settings(path_);
  std::lock_guard lock(save_mutex_);
  keep_aside_pending_ = read.bad_file;
  return read;
}

SettingsSnapshot SettingsFile::snapshot(const Settings& settings) {
  return SettingsSnapshot{settings, next_generation_.fetch_add(1)};
}

std::expected<void, std::error_code> SettingsFile::save(const SettingsSnapshot& snapshot) {
  std::lock_guard lock(save_mutex_);
  if (snapshot.generation <= written_generation_) return {};
  if (keep_aside_pending_) {
    auto aside = keep_unreadable_aside(path_);
    if (!aside) {
      logging::get(kLogTarget)
          ->error("could not keep the unreadable {} aside, so it is not saved over: {}",
                  path_.string(), aside.error().message());
      return std::unexpected(aside.error());
    }
    if (*aside) {
      logging::get(kLogTarget)
          ->warn("kept the unreadable {} as {}", path_.string(), (*aside)->string());
    }
    keep_aside_pending_ = false;
  }
  auto saved = save_settings(snapshot.settings, path_);
  if (saved) written_generation_ = snapshot.generation;
  return saved;
}

bool SettingsFile::has_unsaved() {
  std::lock_guard lock(save_mutex_);
  return written_generation_ + 1 < next_generation_.load();
}

}  // namespace tessellon::shell

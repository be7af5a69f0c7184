/*
 * Puts a new build in place of the app's own file by way of a temporary file in the same folder. A
 * StagedBuild owns that file and its descriptor: it is created, written piece by piece, mapped for
 * reading if needed, and then either installed by a rename or unlinked by the destructor. The
 * naming scheme is shared with the cleanup, which finds files that no destructor got to remove.
 */
#include "updater/self_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/file_time.hpp"
#include "util/text.hpp"
#include "util/write_all.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

constexpr std::string_view kStagedInfix = ".update-";

// Takes the error number as an argument, so callers must pass errno before another call can change
// it.
UpdaterError io_failure(std::string_view what, const std::filesystem::path& path, int err) {
  const std::error_code ec(err, std::generic_category());
  return UpdaterError{Kind::Io,
                      fmt::format("Could not {} {}: {}", what, path.string(), ec.message()), ec};
}

// For a target named App this gives ".App.update-". Both `create` and `is_staged_build_name` build
// on it, so a change here leaves files with the former prefix unrecognised.
std::string staged_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kStagedInfix);
}

}  // namespace

std::string cannot_update_itself_text(std::string_view site) {
  return fmt::format("This build can’t update itself. Download the latest from {}.", site);
}

std::optional<std::filesystem::path> self_updating_file() {
  const char* image = std::getenv("APPIMAGE");
  if (image == nullptr || *image == '\0') return std::nullopt;
  std::error_code ec;
  // The links are resolved so that the later rename replaces the real file and not a link to it. A
  // path that does not exist fails here too.
  auto path = std::filesystem::canonical(image, ec);
  if (ec) return std::nullopt;
  return path;
}

std::expected<std::unique_ptr<StagedBuild>, UpdaterError> StagedBuild::create(
    const std::filesystem::path& target) {
  // The temporary file must share the target's folder, because rename cannot cross file systems.
  const std::filesystem::path folder = target.parent_path();
  // mkstemp: O_EXCL, mode 0600, a name of its own.
  std::string pattern = (folder / (staged_prefix(target) + "XXXXXX")).string();
  // mkostemp overwrites the six X in `pattern` with the name it chose, so `pattern` is the file's
  // real path from here on.
  util::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(io_failure("write into", folder, errno));
  return std::unique_ptr<StagedBuild>(new StagedBuild(target, std::move(pattern), std::move(fd)));
}

StagedBuild::~StagedBuild() {
  // `installed_` decides about the unlink: after a successful install the file lives under the
  // target's name and must stay.
  fd_.reset();
  if (!installed_) ::unlink(path_.c_str());
}

std::expected<void, UpdaterError> StagedBuild::write(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const auto failed = util::write_all(fd_.get(), text)) {
    return std::unexpected(io_failure("write", path_, failed.value()));
  }
  // The size grows only after the whole piece was written; `map` takes its length from it.
  size_ += bytes.size();
  return {};
}

std::expected<std::span<const std::uint8_t>, UpdaterError> StagedBuild::map() const {
  // mmap rejects a length of zero, so an empty file gives an empty span, which `unmap` in turn
  // skips.
  if (size_ == 0) return std::span<const std::uint8_t>{};
  void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
  if (at == MAP_FAILED) return std::unexpected(io_failure("read", path_, errno));
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(at), size_);
}

void StagedBuild::unmap(std::span<const std::uint8_t> mapped) const {
  if (!mapped.empty()) ::munmap(const_cast<std::uint8_t*>(mapped.data()), mapped.size());
}

// The order matters: mode and contents are settled on the temporary file first, so the target's
// name never leads to a file that is not yet executable or not yet flushed.
std::expected<void, UpdaterError> StagedBuild::install() {
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0) return std::unexpected(io_failure("read", target_, errno));
  if (!S_ISREG(old.st_mode)) return std::unexpected(io_failure("replace", target_, EINVAL));
  // The owner's read and execute bits are added to the old mode: 0755 stays 0755, 0644 becomes
  // 0744.
  if (::fchmod(fd_.get(), (old.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) {
    return std::unexpected(io_failure("write", path_, errno));
  }
  if (::fsync(fd_.get()) != 0) return std::unexpected(io_failure("write", path_, errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(io_failure("replace", target_, errno));
  }
  installed_ = true;
  // Linux refuses to execute a file that is open for writing (ETXTBSY), so the descriptor is
  // closed before anyone starts the new build.
  fd_.reset();
  // The rename itself is on disk only once the folder is.
  const util::UniqueFd dir(::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is not reported, since the target has already been replaced by now.
  if (dir.ok()) ::fsync(dir.get());
  return {};
}

bool is_staged_build_name(const std::filesystem::path& target, std::string_view name) {
  const std::string prefix = staged_prefix(target);
  // The prefix test comes first, which keeps `substr` within the name.
  return name.starts_with(prefix) && util::is_temp_name_suffix(name.substr(prefix.size()));
}

std::vector<std::filesystem::path> remove_leftover_builds(
    const std::filesystem::path& target, std::chrono::system_clock::time_point before) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  // The error_code forms do not throw: an unreadable folder gives an empty list, and an error
  // midway ends the walk with what was removed so far.
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!is_staged_build_name(target, path.filename().string())) continue;
    struct stat st {};
    // lstat: a link is never followed, nor removed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    // A file changed since `before` may be this run's own build on its way.
    if (util::changed_at(st) >= before) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

// Borrows `build`; the caller still owns it and may drop it after success without losing the
// installed file.
std::expected<std::filesystem::path, UpdaterError> install_build(StagedBuild* build,
                                                                 std::string_view site) {
  if (build == nullptr) {
    return std::unexpected(updater_error(Kind::NotSelfUpdating, cannot_update_itself_text(site)));
  }
  if (auto installed = build->install(); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return build->target();
}

}  // namespace tessellon::updater

#include "updater/self_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError io_failure(std::string_view what, const std::filesystem::path& path, int err) {
  const std::error_code ec(err, std::generic_category());
  return UpdaterError{Kind::Io,
                      fmt::format("Could not {} {}: {}", what, path.string(), ec.message()), ec};
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = ::mkstemp(path_.data());
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

std::string cannot_update_itself_text(std::string_view site) {
  return fmt::format("This build can’t update itself. Download the latest from {}.", site);
}

std::optional<std::filesystem::path> self_updating_file() {
  const char* image = std::getenv("APPIMAGE");
  if (image == nullptr || *image == '\0') return std::nullopt;
  std::error_code ec;
  auto path = std::filesystem::canonical(image, ec);
  if (ec) return std::nullopt;
  return path;
}

std::expected<void, UpdaterError> replace_file(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(io_failure("read", target, errno));
  if (!S_ISREG(old.st_mode)) {
    return std::unexpected(io_failure("replace", target, EINVAL));
  }
  const std::filesystem::path folder = target.parent_path();
  TempFile temp((folder / ("." + target.filename().string() + ".update-XXXXXX")).string());
  if (temp.fd() < 0) return std::unexpected(io_failure("write into", folder, errno));
  if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) {
    return std::unexpected(io_failure("write", temp.path(), errno));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(temp.fd(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_failure("write", temp.path(), n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return std::unexpected(io_failure("write", temp.path(), errno));
  if (temp.close() != 0) return std::unexpected(io_failure("write", temp.path(), errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return std::unexpected(io_failure("replace", target, errno));
  }
  temp.keep();
  // The rename itself is on disk only once the folder is.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::filesystem::path, UpdaterError> install_build(
    std::span<const std::uint8_t> bytes, std::string_view site) {
  auto target = self_updating_file();
  if (!target) {
    return std::unexpected(updater_error(Kind::NotSelfUpdating, cannot_update_itself_text(site)));
  }
  if (auto replaced = replace_file(*target, bytes); !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  return *target;
}

}  // namespace tessellon::updater

#include "util/log_file.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>

#include "util/logging.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tessellon::logging {
namespace {

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t max_bytes, LogWriter write)
      : path_(std::move(path)), max_bytes_(max_bytes), write_(std::move(write)) {
    if (!write_) write_ = [](int fd, const void* data, std::size_t size) {
        return ::write(fd, data, size);
      };
  }

  bool open() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    return reopen(O_APPEND);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string_view record(buf.data(), buf.size());
    std::string cut;
    if (record.size() > max_bytes_ && max_bytes_ > 0) {
      cut = std::string(util::utf8_prefix(record, max_bytes_ - 1)) + '\n';
      record = cut;
    }
    if (!file_.ok() && !reopen(O_APPEND)) return;
    if (size_ > 0 && size_ + record.size() > max_bytes_) rotate();
    if (!file_.ok()) return;
    append(record);
  }
  void flush_() override {}

 private:
  bool reopen(int mode) {
    file_ = util::UniqueFd(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | mode, 0666));
    if (!file_.ok()) return false;
    struct stat info {};
    size_ = ::fstat(file_.get(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return true;
  }

  void rotate() {
    file_.reset();
    std::filesystem::path previous = path_;
    previous += ".1";
    std::error_code ec;
    std::filesystem::rename(path_, previous, ec);
    reopen(O_TRUNC);
  }

  // The whole record, or nothing of it: what part of it got in is taken out again.
  void append(std::string_view record) {
    std::size_t done = 0;
    while (done < record.size()) {
      const ssize_t put = write_(file_.get(), record.data() + done, record.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (done == record.size()) {
      size_ += done;
      return;
    }
    if (done > 0 && ::ftruncate(file_.get(), static_cast<off_t>(size_)) != 0) {
      struct stat info {};
      if (::fstat(file_.get(), &info) == 0) size_ = static_cast<std::size_t>(info.st_size);
    }
  }

  std::filesystem::path path_;
  std::size_t max_bytes_;
  LogWriter write_;
  util::UniqueFd file_;
  std::size_t size_ = 0;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> open_log_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes, LogWriter write) {
  auto sink = std::make_shared<CappedFileSink>(path, max_bytes, std::move(write));
  if (!sink->open()) return nullptr;
  sink->set_formatter(make_formatter());
  return sink;
}

}  // namespace tessellon::logging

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
#include "util/write_all.hpp"

namespace tessellon::logging {
namespace {

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t max_bytes, LogWriter write)
      : path_(std::move(path)), max_bytes_(max_bytes), write_(std::move(write)) {}

  bool open() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    return reopen();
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
    if (!file_.ok() && !reopen()) return;
    if (size_ > 0 && size_ + record.size() > max_bytes_) {
      rotate_with(record);
      return;
    }
    append(record);
  }
  void flush_() override {}

 private:
  // Every file of the log is written at its end (O_APPEND), whatever was taken out of it: a
  // record cut back to the last whole one leaves no gap before the next.
  bool reopen() {
    file_ = util::UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!file_.ok()) return false;
    size_ = 0;
    read_size();
    return true;
  }

  // The size kept is the file's own.
  void read_size() {
    struct stat info {};
    if (::fstat(file_.get(), &info) == 0) size_ = static_cast<std::size_t>(info.st_size);
  }

  // The record starts a new file, which takes the current one's place once the record is in
  // it; the current file becomes the previous one. A record the disk refuses leaves both files
  // as they were.
  void rotate_with(std::string_view record) {
    std::filesystem::path next = path_;
    next += ".new";
    util::UniqueFd fresh(
        ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
    std::error_code ec;
    if (!fresh.ok()) return;
    if (!write_whole(fresh.get(), record)) {
      std::filesystem::remove(next, ec);
      return;
    }
    std::filesystem::path previous = path_;
    previous += ".1";
    std::filesystem::rename(path_, previous, ec);
    if (!ec) std::filesystem::rename(next, path_, ec);
    if (ec) {
      std::filesystem::remove(next, ec);
      reopen();
      return;
    }
    file_ = std::move(fresh);
    size_ = record.size();
    read_size();
  }

  bool write_whole(int fd, std::string_view record) {
    return !util::write_all(fd, record, write_);
  }

  // The whole record or nothing: what part of it got in is taken out again.
  void append(std::string_view record) {
    if (write_whole(file_.get(), record)) {
      size_ += record.size();
      return;
    }
    // Where even the cut fails, the size read counts the part that stays.
    [[maybe_unused]] const int cut = ::ftruncate(file_.get(), static_cast<off_t>(size_));
    read_size();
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

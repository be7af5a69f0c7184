#include "util/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

namespace tessellon::logging {
namespace {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v";

// A file that never grows past its limit: when the next record would not fit, the file becomes
// the previous file (its name with ".1", replacing an older one) and a new one starts. So the
// newest records are always kept, and the ones before them for one more file.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t max_bytes)
      : path_(std::move(path)), max_bytes_(max_bytes) {}
  ~CappedFileSink() override {
    if (file_) std::fclose(file_);
  }

  bool open() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    file_ = std::fopen(path_.c_str(), "ab");
    if (!file_) return false;
    std::fseek(file_, 0, SEEK_END);
    const long pos = std::ftell(file_);
    size_ = pos > 0 ? static_cast<std::size_t>(pos) : 0;
    return true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (!file_) return;
    if (size_ + buf.size() > max_bytes_) {
      std::fclose(file_);
      std::error_code ec;
      std::filesystem::rename(path_, previous_path(), ec);
      if (ec) std::filesystem::remove(path_, ec);
      file_ = std::fopen(path_.c_str(), "wb");
      size_ = 0;
      if (!file_) return;
    }
    std::fwrite(buf.data(), 1, buf.size(), file_);
    std::fflush(file_);
    size_ += buf.size();
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  std::filesystem::path previous_path() const {
    std::filesystem::path previous = path_;
    previous += ".1";
    return previous;
  }

  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

std::shared_ptr<spdlog::sinks::dist_sink_mt> make_shared_sinks() {
  auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(make_formatter());
  dist->add_sink(out);
  return dist;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc);
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
  static const auto sinks = make_shared_sinks();
  return sinks;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  static std::mutex mu;
  const std::string name(target);
  std::lock_guard lock(mu);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::register_logger(logger);
  return logger;
}

bool init_log_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto sink = std::make_shared<CappedFileSink>(file, max_bytes);
  if (!sink->open()) return false;
  sink->set_formatter(make_formatter());
  shared_sinks()->add_sink(sink);
  return true;
}

}  // namespace tessellon::logging

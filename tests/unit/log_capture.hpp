#pragma once
// The app's log lines, caught for a test.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/logging.hpp"

namespace tessellon::testing {

// Log lines written while it lives, formatted with `pattern` (by default "level: message"),
// line ends removed; the last `keep` of them.
class LogCapture {
 public:
  explicit LogCapture(const std::string& pattern = "%l: %v", std::size_t keep = 64)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(keep)) {
    sink_->set_pattern(pattern);
    logging::shared_sinks()->add_sink(sink_);
  }
  ~LogCapture() { logging::shared_sinks()->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& l : lines()) {
      if (l.starts_with(prefix)) found.push_back(std::move(l));
    }
    return found;
  }
  // A warning or an error was logged (with the default pattern).
  bool warned() const {
    for (const auto& l : lines()) {
      if (l.starts_with("warning:") || l.starts_with("error:")) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tessellon::testing

#pragma once
// Reads a pipe line by line through a buffer of 8192 bytes. A line ends at "\n"; the "\n" and a
// "\r" before it are removed. Text after the last "\n" counts as a last line. A line longer than
// the limit is dropped as it comes (memory stays bounded) and counted; reading goes on after
// its end.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/child_process.hpp"

namespace tessellon::cli {

inline constexpr std::size_t kLineLimit = 1048576;

class LineReader {
 public:
  explicit LineReader(std::unique_ptr<process::Pipe> pipe, std::size_t limit = kLineLimit)
      : pipe_(std::move(pipe)), limit_(limit) {}

  // The next line, none at the end of the output. A cancelled read loses nothing.
  Task<std::expected<std::optional<std::string>, error_code>> next_line();

  // For races (`wait_line() || exit`): waits until a whole line, or the end, is buffered, and
  // takes nothing, so a wait that completes after losing the race keeps what it read.
  Task<std::expected<void, error_code>> wait_line();
  // The line `wait_line` buffered, none at the end of the output.
  std::optional<std::string> take_line();

  // What is left: the pipe and what the buffer already holds.
  std::unique_ptr<process::Pipe> take_pipe() { return std::move(pipe_); }
  std::string take_buffered() { return std::exchange(buffer_, {}); }

  // Lines dropped for their length so far.
  std::size_t dropped_lines() const { return dropped_; }
  // The most the buffer ever held.
  std::size_t peak_buffered() const { return peak_; }

 private:
  std::unique_ptr<process::Pipe> pipe_;
  std::size_t limit_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  bool ended_ = false;
  bool skipping_ = false;  // inside a line that is too long, until its end
  std::size_t dropped_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace tessellon::cli

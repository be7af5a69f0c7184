/*
 * Cuts the bytes of a pipe into lines while holding back lines over the limit. Waiting fills the
 * buffer until it has a line or the output has ended; taking then removes that line without
 * reading.
 */
#include "cli/line_reader.hpp"

#include <algorithm>
#include <array>

#include "cli/tool_runner.hpp"

namespace tessellon::cli {

Task<std::expected<std::optional<std::string>, error_code>> LineReader::next_line() {
  auto waited = co_await wait_line();
  if (!waited) co_return std::unexpected(waited.error());
  co_return take_line();
}

Task<std::expected<void, error_code>> LineReader::wait_line() {
  for (;;) {
    const std::size_t nl = buffer_.find('\n', scanned_);
    if (skipping_) {
      // The rest of a line that was too long: dropped up to its end.
      if (nl == std::string::npos) {
        buffer_.clear();
      } else {
        buffer_.erase(0, nl + 1);
        skipping_ = false;
      }
      scanned_ = 0;
      if (!skipping_) continue;
    } else if (nl != std::string::npos) {
      // The "\r" still counts here: with a limit of 4, "abc\r\n" passes and "abcd\r\n" is dropped.
      if (nl <= limit_) co_return std::expected<void, error_code>{};
      // A whole line that is too long: dropped.
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      ++dropped_;
      continue;
    } else if (buffer_.size() > limit_) {
      // Counted now, so the skipping branch must not count the line again when its end arrives.
      buffer_.clear();
      scanned_ = 0;
      skipping_ = true;
      ++dropped_;
    } else {
      // The next search starts at the new bytes only.
      scanned_ = buffer_.size();
    }
    if (ended_ || !pipe_) {
      skipping_ = false;
      co_return std::expected<void, error_code>{};
    }
    std::array<char, kPipeChunk> chunk;
    error_code ec;
    const std::size_t n =
        co_await pipe_->async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec));
    if (ec == asio::error::eof || (!ec && n == 0)) {
      ended_ = true;
      continue;
    }
    // Cancellation leaves as an exception, apart from the read errors that are returned.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return std::unexpected(ec);
    buffer_.append(chunk.data(), n);
    peak_ = std::max(peak_, buffer_.size());
  }
}

// Call this only after a successful wait: text without a "\n" is handed out as a last line, even
// if more was still to come.
std::optional<std::string> LineReader::take_line() {
  std::string line;
  if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
    line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
  } else if (buffer_.empty()) {
    return std::nullopt;
  } else {
    line = std::exchange(buffer_, {});
  }
  scanned_ = 0;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessellon::cli

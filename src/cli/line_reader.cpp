#include "cli/line_reader.hpp"

#include <array>

#include "cli/tool_runner.hpp"

namespace tessellon::cli {

Task<std::expected<std::optional<std::string>, error_code>> LineReader::next_line() {
  std::size_t scanned = 0;
  for (;;) {
    if (auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return std::optional<std::string>(std::move(line));
    }
    scanned = buffer_.size();
    if (ended_ || !pipe_) {
      if (buffer_.empty()) co_return std::optional<std::string>{};
      std::string line = std::exchange(buffer_, {});
      if (line.back() == '\r') line.pop_back();
      co_return std::optional<std::string>(std::move(line));
    }
    std::array<char, kPipeChunk> chunk;
    error_code ec;
    const std::size_t n =
        co_await pipe_->async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec));
    if (ec == asio::error::eof || (!ec && n == 0)) {
      ended_ = true;
      continue;
    }
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return std::unexpected(ec);
    buffer_.append(chunk.data(), n);
  }
}

}  // namespace tessellon::cli

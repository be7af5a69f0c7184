#pragma once
// Reading the forwarded service's "/health" answer whole: the reader that knows when the answer
// is complete, and the judgement of what it says about the service behind the forward.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

// Collects an HTTP answer as it arrives and says when to stop reading: once the body that the
// head's Content-Length announces is in, or once the buffer holds 16384 bytes. End of stream and
// read errors are the caller's to notice.
class WholeAnswerReader {
 public:
  static constexpr std::size_t kFirstRoom = 512;
  static constexpr std::size_t kReadSize = 1024;
  static constexpr std::size_t kLimit = 16384;

  WholeAnswerReader() { bytes_.reserve(kFirstRoom); }

  bool wants_more() const { return !complete_ && bytes_.size() < kLimit; }
  void feed(std::string_view chunk);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool complete_ = false;
};

// The value of the first Content-Length line of a head (the text before CR LF CR LF): an
// unsigned decimal number, an optional leading "+"; none when absent or unreadable.
std::optional<std::uint64_t> content_length(std::string_view head);

// The two members of the "/health" body the check reads; a member that is not a whole number in
// range counts as absent.
struct ServiceHealth {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  friend bool operator==(const ServiceHealth&, const ServiceHealth&) = default;
};
// Reads the body from its first "{" to its last "}"; none when that is no JSON object.
std::optional<ServiceHealth> read_service_health(std::string_view body);

enum class HealthAnswer {
  Miss,     // no answer, not HTTP, or not 2xx: try again
  Match,    // 2xx from the service the other machine reported
  Foreign,  // 2xx from something else
};
HealthAnswer judge_health_answer(std::string_view answer, std::uint32_t pid, std::uint16_t port);

}  // namespace tessellon::shell

/*
 * Works out from raw bytes whether an HTTP answer has arrived in full and whether it comes from
 * the expected service. Both the reader and the judgement decode the bytes leniently and split
 * them at the first blank line. The judgement looks at the status first and compares pid and port
 * from the JSON body only for a 2xx.
 */
#include "shell/connections/forwarded_answer.hpp"

#include "shell/boot/health_probe.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_content_length(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

std::optional<std::uint64_t> read_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication so the value can't wrap: 1844674407370955161 may still take
    // a final 5, which gives UINT64_MAX, but a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <class T>
std::optional<T> whole_member(const util::Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  auto value = util::read<T>(*found);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<std::uint64_t> content_length(std::string_view head) {
  while (!head.empty()) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // Without a further newline the rest becomes empty, so the loop ends after this line.
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_content_length(line.substr(0, colon))) continue;
    // The first matching line decides, even when its number can't be read; later ones are not
    // tried.
    return read_length(util::trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

void WholeAnswerReader::feed(std::string_view chunk) {
  if (chunk.empty()) return;
  bytes_.append(chunk);
  // The whole buffer is decoded again for each chunk, because a character or the blank line may be
  // split between two chunks.
  const std::string text = util::decode_utf8_lossy(bytes_);
  const std::size_t end = text.find(kHeadEnd);
  if (end == std::string::npos) return;
  const auto length = content_length(std::string_view(text).substr(0, end));
  // With the blank line at 40 and a length of 20, the answer is complete at 40 + 4 + 20 = 64
  // bytes. Without a readable length it never counts as complete, and reading goes on to the limit
  // or the end of the stream.
  if (length && text.size() - (end + kHeadEnd.size()) >= *length) complete_ = true;
}

std::optional<ServiceHealth> read_service_health(std::string_view body) {
  const std::size_t first = body.find('{');
  const std::size_t last = body.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return std::nullopt;
  }
  auto json = util::parse_json(body.substr(first, last - first + 1));
  if (!json || !json->is_object()) return std::nullopt;
  return ServiceHealth{whole_member<std::uint32_t>(*json, "pid"),
                       whole_member<std::uint16_t>(*json, "port")};
}

HealthAnswer judge_health_answer(std::string_view answer, std::uint32_t pid, std::uint16_t port) {
  const std::string text = util::decode_utf8_lossy(answer);
  const std::size_t end = text.find(kHeadEnd);
  const std::string_view head = std::string_view(text).substr(0, end);
  const std::string_view body =
      end == std::string::npos ? std::string_view() : std::string_view(text).substr(end + 4);
  const StatusLine status = parse_status_line(head);
  if (!status.valid || status.code < 200 || status.code > 299) return HealthAnswer::Miss;
  const auto health = read_service_health(body);
  // An absent member never equals the expected number, so a 2xx with an unreadable or partial body
  // ends up as Foreign.
  if (health && health->pid == pid && health->port == port) return HealthAnswer::Match;
  return HealthAnswer::Foreign;
}

}  // namespace tessellon::shell

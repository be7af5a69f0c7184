#include "util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessellon::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes from `p` on are ASCII, checked eight at a time.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

struct Sequence {
  std::size_t length;  // valid: the whole sequence; ill-formed: its maximal subpart (at least 1)
  bool valid;
};

// The sequence that starts at p[0], n >= 1 bytes available. The ranges of the second byte are
// those of the table of well-formed byte sequences in the Unicode standard: they exclude
// overlong forms, surrogates and code points above U+10FFFF.
Sequence sequence_at(const unsigned char* p, std::size_t n) {
  const unsigned lead = p[0];
  if (lead < 0x80) return {1, true};
  std::size_t trail;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2;
    lo = 0xA0;
  } else if (lead == 0xED) {
    trail = 2;
    hi = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trail = 2;
  } else if (lead == 0xF0) {
    trail = 3;
    lo = 0x90;
  } else if (lead == 0xF4) {
    trail = 3;
    hi = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else {
    return {1, false};  // 80..C1 and F5..FF never start a sequence
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    if (k >= n || p[k] < lo || p[k] > hi) return {k, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {trail + 1, true};
}

// Offset of the first ill-formed sequence, or the size when there is none.
std::size_t first_invalid(const unsigned char* p, std::size_t n, std::size_t from) {
  std::size_t i = from;
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i == n) break;
    const Sequence s = sequence_at(p + i, n - i);
    if (!s.valid) return i;
    i += s.length;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return first_invalid(p, bytes.size(), 0) == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = first_invalid(p, n, 0);
  if (i == n) return std::string(bytes);

  std::string out;
  out.reserve(n + 2 * kReplacement.size());
  out.append(bytes.substr(0, i));
  while (i < n) {
    const Sequence bad = sequence_at(p + i, n - i);
    out.append(kReplacement);
    i += bad.length;
    const std::size_t good_end = first_invalid(p, n, i);
    out.append(bytes.substr(i, good_end - i));
    i = good_end;
  }
  return out;
}

std::optional<CodePoint> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const Sequence s = sequence_at(p, text.size());
  if (!s.valid) return std::nullopt;
  char32_t cp = s.length == 1 ? p[0] : p[0] & (0x7F >> s.length);
  for (std::size_t k = 1; k < s.length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
  return CodePoint{cp, s.length};
}

std::optional<CodePoint> last_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Back over at most three continuation bytes to the lead byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  auto decoded = first_code_point(text.substr(start));
  if (!decoded || decoded->length != text.size() - start) return std::nullopt;
  return decoded;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto next = first_code_point(text.substr(end));
    const std::size_t length = next ? next->length : 1;
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace tessellon::util

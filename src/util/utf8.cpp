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

}  // namespace tessellon::util

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::util {

// Bytes as UTF-8 text. Valid input comes back unchanged; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, the rule that browsers and Rust's `from_utf8_lossy` follow, so
// "\xF0\x9F\x98" (a cut-off emoji) gives one U+FFFD while "\xC0\x80" (an overlong NUL) gives two.
// Runs over every byte that a child process prints: ASCII and valid text take a fast path.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

struct CodePoint {
  char32_t value;
  std::size_t length;  // its bytes in UTF-8
};

// The code point that starts `text`; none when `text` is empty or starts with no valid sequence.
std::optional<CodePoint> first_code_point(std::string_view text);

// The code point that ends `text`; none when `text` is empty or ends with no valid sequence.
std::optional<CodePoint> last_code_point(std::string_view text);

// The longest start of valid UTF-8 `text` that has at most `max_bytes` bytes and ends between
// two characters.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace tessellon::util

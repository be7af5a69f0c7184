#pragma once

#include <string>
#include <string_view>

namespace tessellon::util {

// Bytes as UTF-8 text. Valid input comes back unchanged; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, the rule that browsers and Rust's `from_utf8_lossy` follow, so
// "\xF0\x9F\x98" (a cut-off emoji) gives one U+FFFD while "\xC0\x80" (an overlong NUL) gives two.
// Runs over every byte that a child process prints: ASCII and valid text take a fast path.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tessellon::util

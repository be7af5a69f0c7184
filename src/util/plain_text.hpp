#pragma once
// Short texts that come from outside (connection labels, SSH targets, a version another machine
// reports): whether one may be shown as it stands, and how to make one showable.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessellon::util {

// C0 controls, DEL and the C1 controls.
constexpr bool is_control_code_point(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Unicode's format characters (category Cf): the bidirectional controls (U+202A to U+202E,
// U+2066 to U+2069), zero-width characters, the byte order mark, tags and the like. They are
// invisible, and the bidirectional ones reorder the text around them.
bool is_format_code_point(char32_t cp);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without Unicode white space at either end. Text that is not valid UTF-8 is trimmed up
// to its first and last invalid byte at most.
std::string_view trim_white_space(std::string_view text);

// Valid UTF-8 of 1 to `max_chars` Unicode scalar values, none of them a control or a format
// character.
bool is_short_text(std::string_view text, std::size_t max_chars);

// At most `max_chars` characters of `text`, control and format characters dropped. Invalid
// UTF-8 is replaced first.
std::string printable_text(std::string_view text, std::size_t max_chars);

}  // namespace tessellon::util

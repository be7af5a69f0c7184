#pragma once
// File names from outside (a page's download): what each character becomes, so that a name
// shows what it is. Invisible characters would hide or reorder what the name shows, its
// extension above all; blank-looking ones pass for a space.

#include <string>
#include <string_view>

namespace tessellon::util {

enum class NameChar {
  Keep,
  // Dropped: controls, format characters (bidirectional controls, zero-width characters, tags),
  // line and paragraph separators, variation selectors, every other default-ignorable code
  // point, and code points Unicode does not assign.
  Drop,
  // Becomes an ASCII space: a space other than U+0020, and a filler that shows as a blank
  // (the Hangul fillers, the blank Braille pattern).
  Blank,
};

NameChar name_char(char32_t cp);

// `text` with each character as `name_char` says. Invalid UTF-8 is replaced first.
std::string visible_name_text(std::string_view text);

}  // namespace tessellon::util

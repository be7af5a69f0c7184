#include "util/name_text.hpp"

#include <glib.h>

#include <initializer_list>

#include "util/utf8.hpp"

namespace tessellon::util {
namespace {

struct NameRange {
  char32_t first;
  char32_t last;
};

bool in_any(char32_t cp, std::initializer_list<NameRange> ranges) {
  for (const NameRange& r : ranges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// Default-ignorable code points that GLib's general categories do not single out: combining
// marks and letters that show nothing of their own (the combining grapheme joiner, the Khmer
// inherent vowels), and the variation selectors.
bool is_ignorable_mark(char32_t cp) {
  return in_any(cp, {{0x034F, 0x034F},
                 {0x17B4, 0x17B5},
                 {0x180B, 0x180D},
                 {0x180F, 0x180F},
                 {0xFE00, 0xFE0F},
                 {0xE0100, 0xE01EF}});
}

// Letters and symbols that are drawn as an empty cell.
bool is_blank_filler(char32_t cp) {
  return in_any(cp, {{0x115F, 0x1160}, {0x2800, 0x2800}, {0x3164, 0x3164}, {0xFFA0, 0xFFA0}});
}

}  // namespace

NameChar name_char(char32_t cp) {
  if (cp == U' ') return NameChar::Keep;
  if (is_blank_filler(cp)) return NameChar::Blank;
  if (is_ignorable_mark(cp)) return NameChar::Drop;
  switch (g_unichar_type(static_cast<gunichar>(cp))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return NameChar::Drop;
    case G_UNICODE_SPACE_SEPARATOR:
      return NameChar::Blank;
    default:
      return NameChar::Keep;
  }
}

std::string visible_name_text(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string_view rest = valid;
  std::string out;
  out.reserve(valid.size());
  while (!rest.empty()) {
    const auto next = first_code_point(rest);
    const std::size_t length = next ? next->length : 1;
    switch (next ? name_char(next->value) : NameChar::Drop) {
      case NameChar::Keep:
        out.append(rest.substr(0, length));
        break;
      case NameChar::Blank:
        out.push_back(' ');
        break;
      case NameChar::Drop:
        break;
    }
    rest.remove_prefix(length);
  }
  return out;
}

}  // namespace tessellon::util

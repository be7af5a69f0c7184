/*
 * Walks UTF-8 text one code point at a time with the utf8 helpers, and classifies each by fixed
 * Unicode ranges, to trim, accept or filter it. is_short_text refuses what printable_text would
 * repair, and both use the same test for hidden characters. Cuts fall between code points, so no
 * character is split.
 */
#include "util/plain_text.hpp"

#include "util/utf8.hpp"

namespace tessellon::util {
namespace {

// Neither shown as itself nor harmless in a label: controls and format characters.
bool is_hidden_code_point(char32_t cp) {
  return is_control_code_point(cp) || is_format_code_point(cp);
}

}  // namespace

bool is_format_code_point(char32_t cp) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  // Unicode 15.1, General_Category=Cf.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& r : kFormat) {
    // The ranges are sorted and do not overlap, so the first one that starts above cp ends the
    // search. U+2065, in the gap after 0x2064, returns false at the 0x2066 entry; an entry added
    // out of order could be missed.
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto first = first_code_point(text);
    if (!first || !is_unicode_white_space(first->value)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    const auto last = last_code_point(text);
    if (!last || !is_unicode_white_space(last->value)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

bool is_short_text(std::string_view text, std::size_t max_chars) {
  if (text.empty() || !is_valid_utf8(text)) return false;
  std::size_t count = 0;
  while (!text.empty()) {
    const auto next = first_code_point(text);
    // The count rises before it is compared, so text of exactly max_chars passes and the next
    // character fails.
    if (!next || is_hidden_code_point(next->value) || ++count > max_chars) return false;
    text.remove_prefix(next->length);
  }
  return true;
}

std::string printable_text(std::string_view text, std::size_t max_chars) {
  const std::string valid = decode_utf8_lossy(text);
  std::string_view rest = valid;
  std::string out;
  std::size_t kept = 0;
  // Only kept characters count towards the limit: with max_chars 2, the text "a", U+200B, "b", "c"
  // gives "ab".
  while (!rest.empty() && kept < max_chars) {
    const auto next = first_code_point(rest);
    const std::size_t length = next ? next->length : 1;
    if (next && !is_hidden_code_point(next->value)) {
      out.append(rest.substr(0, length));
      ++kept;
    }
    rest.remove_prefix(length);
  }
  return out;
}

}  // namespace tessellon::util

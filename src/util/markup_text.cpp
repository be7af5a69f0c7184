/*
 * Escapes in one pass over the input, so the ampersand of an entity just written is not escaped a
 * second time.
 */
#include "util/markup_text.hpp"

namespace tessellon::util {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tessellon::util

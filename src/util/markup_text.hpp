#pragma once
// Plain text made safe for a reader of simple markup (the body of a desktop notification on
// servers that render tags and entities).

#include <string>
#include <string_view>

namespace tessellon::util {

// Replaces "&", "<" and ">" by their entities; nothing else changes.
std::string escape_markup(std::string_view text);

}  // namespace tessellon::util

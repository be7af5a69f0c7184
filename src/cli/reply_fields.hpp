#pragma once
// Field rules that the JSON kit's ObjectReader leaves to the records that need them.

#include <string_view>

#include "util/json_reader.hpp"

namespace tessellon::cli {

// A field with a default: an absent key keeps `out` as it is, while a present key must hold a
// value of the field's type (null included: null is not an empty list or `false`).
template <class T>
void read_defaulted(util::ObjectReader& r, const util::Json& object, std::string_view key, T& out) {
  if (!r.ok() || !object.is_object() || !object.contains(key)) return;
  r.required(key, out);
}

}  // namespace tessellon::cli

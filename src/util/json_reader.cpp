/*
 * Turns JSON text into a `Json` tree, writes trees back as text, and words the failures met when
 * values are read out of them. Parsing drives a SAX handler that assembles the tree event by event
 * and stops at the first error. The integer readers and message helpers below serve the templates
 * in the header, each level putting its own key or index in front of the text from below.
 * `ObjectReader` keeps its failure as state, which its lookups test before touching the object.
 */
#include "util/json_reader.hpp"

#include <fmt/format.h>

namespace tessellon::util {
namespace {

// Builds the value the way nlohmann's own parser does, but refuses a key that its object
// already holds: nlohmann would keep the last one silently.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // `object[key]` inserts a null member at once, and `slot_` points at it until the next value
  // event fills it. The repeat check must come first, since after the insertion the key would be
  // found every time.
  bool key(string_t& key) override {
    Json& object = *open_.back();
    if (object.contains(key)) {
      error_ = fmt::format("repeated key `{}`", key);
      return false;
    }
    slot_ = &object[key];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Drop the "[json.exception.parse_error.101] " prefix: the rest reads as a sentence.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); what.starts_with('[') && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Stores a value where the parse stands: at the root, at the end of the open array, or in the
  // slot of the latest key. For `{"a":[1]}` the object becomes the root, the array fills the slot
  // of `a`, and 1 is appended to that array. The address returned is what `open` pushes.
  template <class V>
  Json* place(V&& value) {
    if (open_.empty()) {
      root_ = std::forward<V>(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::forward<V>(value));
      return &parent.back();
    }
    *slot_ = std::forward<V>(value);
    return slot_;
  }

  template <class V>
  bool put(V&& value) {
    place(std::forward<V>(value));
    return true;
  }

  // Pointers into open containers stay valid: nothing is added to a container while one of
  // its children is still open.
  bool open(Json&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }

  // The finished container already sits in its parent, so leaving it only means dropping the
  // pointer.
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;
  // Set by `key` and used by the very next value, so keys of a nested object may overwrite it.
  Json* slot_ = nullptr;
  std::string error_;
};

}  // namespace

JsonResult<Json> parse_json(std::string_view text) {
  Json root;
  StrictBuilder builder(root);
  const bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  // Both handlers that return false set the error text first; the partly built root is dropped.
  if (!ok) return std::unexpected(builder.error());
  return root;
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace json_detail {

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

std::string type_error(std::string_view expected, const Json& found) {
  return fmt::format("expected {}, found {}", expected, kind_of(found));
}

// The first character of the message tells whether it already begins with a path. With key `tags`,
// "[2]: expected a string" becomes "`tags`[2]: expected a string", while "missing field `x`" gets
// a colon in front.
std::string at_key(std::string_view key, std::string_view message) {
  if (message.starts_with('`')) return fmt::format("`{}`.{}", key, message);
  if (message.starts_with('[')) return fmt::format("`{}`{}", key, message);
  return fmt::format("`{}`: {}", key, message);
}

// "`port`: expected a number" at index 0 becomes "[0].`port`: expected a number".
std::string at_index(std::size_t index, std::string_view message) {
  if (message.starts_with('`')) return fmt::format("[{}].{}", index, message);
  if (message.starts_with('[')) return fmt::format("[{}]{}", index, message);
  return fmt::format("[{}]: {}", index, message);
}

namespace {

// The number itself, so that an out-of-range value can be seen in the message.
std::string found_number(const Json& value) {
  return value.is_number() ? to_compact_json(value) : kind_of(value);
}

}  // namespace

JsonResult<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max) {
  const auto out_of_range = [&] {
    return std::unexpected(
        fmt::format("expected an integer from {} to {}, found {}", min, max, found_number(value)));
  };
  // Must precede the next test, because `is_number_integer` is also true for unsigned values, and
  // one above the int64 range would turn negative there. Only `max` is compared, which relies on
  // `min` being at most 0 and `max` not negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return out_of_range();
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) return out_of_range();
    return n;
  }
  // Floats end here too, so 1.0 is refused even though its value is whole.
  return out_of_range();
}

JsonResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
  const auto out_of_range = [&] {
    return std::unexpected(
        fmt::format("expected an integer from 0 to {}, found {}", max, found_number(value)));
  };
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return out_of_range();
    return n;
  }
  if (value.is_number_integer()) {  // built in code rather than parsed: may hold a non-negative
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64 value.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return out_of_range();
    return static_cast<std::uint64_t>(n);
  }
  return out_of_range();
}

}  // namespace json_detail

ObjectReader::ObjectReader(const Json& value, std::string_view record) {
  if (value.is_object()) {
    object_ = &value;
  } else {
    // `object_` stays null in this case, so `find` has to look at `failed_` before using it.
    failed_ = true;
    error_ =
        fmt::format("expected an object for {}, found {}", record, json_detail::kind_of(value));
  }
}

// A null result means either an absent key or an earlier failure, so callers check `failed_` next.
// A key holding JSON null still gives a pointer.
const Json* ObjectReader::find(std::string_view key) const {
  if (failed_) return nullptr;
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

void ObjectReader::fail_missing(std::string_view key) {
  failed_ = true;
  error_ = fmt::format("missing field `{}`", key);
}

// Overwrites any earlier text; the first failure survives because the field methods return before
// reaching this once `failed_` is set.
void ObjectReader::fail_at(std::string_view key, std::string_view message) {
  failed_ = true;
  error_ = json_detail::at_key(key, message);
}

JsonResult<std::string> type_tag(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(json_detail::type_error("an object", value));
  }
  const auto it = value.find("type");
  if (it == value.end()) return std::unexpected(std::string("missing field `type`"));
  if (!it->is_string()) {
    return std::unexpected(json_detail::at_key("type", json_detail::type_error("a string", *it)));
  }
  return it->get<std::string>();
}

}  // namespace tessellon::util

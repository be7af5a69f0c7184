#pragma once

// Strict reading of JSON records, and the JSON writers.
//
// Records are read by hand with an `ObjectReader`: keys are compared exactly, unknown keys are
// skipped whatever they hold, a required field that is absent, null or of another type fails,
// an optional field takes null as absent. The first failure wins and names its path:
// "`daemon`.`port`: expected an integer from 0 to 65535, found 70000".
//
// `read<T>` reads bool, std::string, every integer type (range-checked; 1.0 is not an integer),
// double, Json, std::vector<T>, std::map<std::string, T> and std::optional<T> (null is absent).
// Other types become readable through a function found by argument-dependent lookup, declared
// in the type's own namespace:
//
//   namespace tessellon::cli {
//   struct Daemon { bool running; std::optional<std::uint16_t> port; };
//   inline util::JsonResult<Daemon> read_json(const util::Json& j, util::JsonTag<Daemon>) {
//     util::ObjectReader r(j, "Daemon");
//     Daemon d;
//     r.required("running", d.running);
//     r.optional("port", d.port);
//     return r.finish(std::move(d));
//   }
//   }  // namespace tessellon::cli
//
// after which `read<Daemon>(j)`, `r.required("daemon", hello.daemon)` and
// `std::vector<Daemon>` fields all work. An enum from a closed set of texts uses a `TextSet`.
//
// Key order: `Json` keeps object keys sorted. Anything written with a fixed key order (wire
// records, files a person reads) is built as `OrderedJson`, which keeps insertion order.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessellon::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T>
using JsonResult = std::expected<T, std::string>;

// Parses exactly one JSON value; white space may surround it, nothing else may follow it.
// A key repeated within one object, at any depth, fails with "repeated key `name`".
JsonResult<Json> parse_json(std::string_view text);

// Writers never throw on invalid UTF-8 inside strings: such bytes are written as U+FFFD.
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);
std::string to_pretty_json(const Json& value);  // two-space indent
std::string to_pretty_json(const OrderedJson& value);

// Tag type through which `read<T>` finds the `read_json` of a user type.
template <class T>
struct JsonTag {};

namespace json_detail {

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string kind_of(const Json& value);
std::string type_error(std::string_view expected, const Json& found);
// Puts a key or an index in front of a failure text, joining paths:
// "`service`" + "`port`: ..." gives "`service`.`port`: ...".
std::string at_key(std::string_view key, std::string_view message);
std::string at_index(std::size_t index, std::string_view message);
JsonResult<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max);
JsonResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_string_map = false;
template <class T, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, T, C, A>> = true;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class T>
concept HasReadJson = requires(const Json& j) {
  { read_json(j, JsonTag<T>{}) } -> std::same_as<JsonResult<T>>;
};

}  // namespace json_detail

template <class T>
JsonResult<T> read(const Json& value) {
  using namespace json_detail;
  if constexpr (std::same_as<T, Json>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(type_error("a boolean", value));
    return value.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return std::unexpected(type_error("a string", value));
    return value.get_ref<const std::string&>();
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      auto n = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!n) return std::unexpected(std::move(n.error()));
      return static_cast<T>(*n);
    } else {
      auto n = read_unsigned(value, std::numeric_limits<T>::max());
      if (!n) return std::unexpected(std::move(n.error()));
      return static_cast<T>(*n);
    }
  } else if constexpr (std::floating_point<T>) {
    if (!value.is_number()) return std::unexpected(type_error("a number", value));
    return value.get<T>();
  } else if constexpr (is_optional<T>) {
    if (value.is_null()) return T{};
    auto inner = read<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (is_vector<T>) {
    if (!value.is_array()) return std::unexpected(type_error("an array", value));
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto item = read<typename T::value_type>(value[i]);
      if (!item) return std::unexpected(at_index(i, item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  } else if constexpr (is_string_map<T>) {
    if (!value.is_object()) return std::unexpected(type_error("an object", value));
    T out;
    for (const auto& [key, item_json] : value.items()) {
      auto item = read<typename T::mapped_type>(item_json);
      if (!item) return std::unexpected(at_key(key, item.error()));
      out.emplace(key, std::move(*item));
    }
    return out;
  } else {
    static_assert(HasReadJson<T>,
                  "no JSON reader for this type: declare `JsonResult<T> read_json(const Json&, "
                  "JsonTag<T>)` in its namespace");
    return read_json(value, JsonTag<T>{});
  }
}

// Parses a text and reads it as T, or with a reader `const Json& -> JsonResult<T>`.
template <class T>
JsonResult<T> read_json_text(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(std::move(json.error()));
  return read<T>(*json);
}

template <class Reader>
auto read_json_text(std::string_view text, Reader&& reader)
    -> std::invoke_result_t<Reader&, const Json&> {
  auto json = parse_json(text);
  if (!json) return std::unexpected(std::move(json.error()));
  return reader(std::as_const(*json));
}

// Reads the fields of one JSON object into a record. Every call after the first failure does
// nothing, and `finish` gives that failure instead of the record:
//
//   JsonResult<Hello> read_hello(const Json& j) {
//     ObjectReader r(j, "Hello");  // not an object: "expected an object for Hello, found ..."
//     Hello h;
//     r.required("version", h.version);   // absent: "missing field `version`"
//     r.optional("port", h.port);          // absent or null: nullopt
//     r.optional_or("tags", h.tags, {});   // absent or null: the default
//     r.required("daemon", h.daemon, read_daemon);  // an explicit reader instead of read_json
//     return r.finish(std::move(h));
//   }
//
// The reader only points at `value`: it must not outlive it.
class ObjectReader {
 public:
  ObjectReader(const Json& value, std::string_view record);

  template <class T>
  void required(std::string_view key, T& out) {
    required(key, out, [](const Json& v) { return read<T>(v); });
  }

  template <class T, class Reader>
  void required(std::string_view key, T& out, Reader&& reader) {
    const Json* field = find(key);
    if (failed_) return;
    if (field == nullptr) return fail_missing(key);
    take(key, out, reader(*field));
  }

  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    optional(key, out, [](const Json& v) { return read<T>(v); });
  }

  template <class T, class Reader>
  void optional(std::string_view key, std::optional<T>& out, Reader&& reader) {
    const Json* field = find(key);
    if (failed_) return;
    if (field == nullptr || field->is_null()) {
      out.reset();
      return;
    }
    JsonResult<T> item = reader(*field);
    if (!item) return fail_at(key, item.error());
    out = std::move(*item);
  }

  template <class T>
  void optional_or(std::string_view key, T& out, std::type_identity_t<T> fallback) {
    const Json* field = find(key);
    if (failed_) return;
    if (field == nullptr || field->is_null()) {
      out = std::move(fallback);
      return;
    }
    take(key, out, read<T>(*field));
  }

  bool ok() const noexcept { return !failed_; }
  // The first failure; empty while there is none.
  const std::string& error() const noexcept { return error_; }

  template <class T>
  JsonResult<T> finish(T value) const {
    if (failed_) return std::unexpected(error_);
    return value;
  }

 private:
  // The value under `key`, or nullptr when absent or after a failure.
  const Json* find(std::string_view key) const;
  void fail_missing(std::string_view key);
  void fail_at(std::string_view key, std::string_view message);

  template <class T, class U>
  void take(std::string_view key, T& out, JsonResult<U>&& item) {
    if (!item) return fail_at(key, item.error());
    out = std::move(*item);
  }

  const Json* object_ = nullptr;
  std::string error_;
  bool failed_ = false;
};

// One text of a closed set and the value it stands for.
template <class E>
struct TextChoice {
  std::string_view text;
  E value;
};

// A value of a closed set together with the text it was read from, so that an unlisted text
// reaching the catch-all is still known (for a log line, say).
template <class E>
struct OpenText {
  E value;
  std::string text;
  friend bool operator==(const OpenText&, const OpenText&) = default;
};

// A closed set of texts with a catch-all: texts are compared exactly (case matters) and any
// text outside the table reads as `other` instead of failing.
//
//   enum class InstallMethod { Native, Npm, Unknown };
//   inline constexpr auto kInstallMethods = text_set<InstallMethod>(
//       {{"native", InstallMethod::Native}, {"npm", InstallMethod::Npm}}, InstallMethod::Unknown);
//   inline JsonResult<InstallMethod> read_json(const Json& j, JsonTag<InstallMethod>) {
//     return kInstallMethods.read(j);
//   }
template <class E, std::size_t N>
struct TextSet {
  std::array<TextChoice<E>, N> choices;
  E other;

  constexpr E from_text(std::string_view text) const {
    for (const auto& choice : choices) {
      if (choice.text == text) return choice.value;
    }
    return other;
  }

  // The text of a listed value; none for the catch-all.
  constexpr std::optional<std::string_view> text_of(E value) const {
    for (const auto& choice : choices) {
      if (choice.value == value) return choice.text;
    }
    return std::nullopt;
  }

  // Any JSON string reads; other JSON types fail.
  JsonResult<E> read(const Json& value) const {
    if (!value.is_string()) return std::unexpected(json_detail::type_error("a string", value));
    return from_text(value.get_ref<const std::string&>());
  }

  JsonResult<OpenText<E>> read_open(const Json& value) const {
    if (!value.is_string()) return std::unexpected(json_detail::type_error("a string", value));
    const auto& text = value.get_ref<const std::string&>();
    return OpenText<E>{from_text(text), text};
  }
};

template <class E, std::size_t N>
constexpr TextSet<E, N> text_set(const TextChoice<E> (&choices)[N], E other) {
  TextSet<E, N> set{{}, other};
  for (std::size_t i = 0; i < N; ++i) set.choices[i] = choices[i];
  return set;
}

// The tag of one record of a tagged stream: the string under "type", wherever it stands in the
// object. Not an object, no "type", or a "type" that is not a string fails. A reader compares
// the tag with the tags it knows and reads anything else as its catch-all variant.
JsonResult<std::string> type_tag(const Json& value);

}  // namespace tessellon::util

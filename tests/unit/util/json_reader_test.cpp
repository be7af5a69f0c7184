/*
 * These tests pin how JSON text becomes typed records and how JSON is written back. Text goes
 * through `parse_json`, which refuses broken text, trailing content and repeated keys; a reader
 * then fills a struct through `ObjectReader` and returns either the record or one error text with
 * the path to the bad value. `read_json_text` joins both steps for the record tests, while the
 * `read` tests start from a single value. The small types and readers here are examples that the
 * tests share. Error texts are mostly compared whole, so rewording a message breaks tests.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessellon::util::json_test {

// A record shaped like the tool's replies: required and optional fields, a nested record, a
// closed set of texts with a catch-all and a list with a default.
enum class Method { Native, Npm, Unknown };

// `Unknown` is the catch-all and has no entry in the list, which is why `text_of` finds no text
// for it.
inline constexpr auto kMethods =
    text_set<Method>({{"native", Method::Native}, {"npm", Method::Npm}}, Method::Unknown);

// Overloads cannot differ by return type alone, so the unnamed tag argument carries the type to
// read. This is how a field of type `Method` gets its own reader.
JsonResult<Method> read_json(const Json& j, JsonTag<Method>) {
  return kMethods.read(j);
}

struct Daemon {
  bool running = false;
  // The field's type sets the accepted range: 65535 reads, 70000 fails with "expected an integer
  // from 0 to 65535".
  std::optional<std::uint16_t> port;
  friend bool operator==(const Daemon&, const Daemon&) = default;
};

// The name given to `ObjectReader` shows up in the error when the value is no object, as in
// "expected an object for Daemon, found a boolean".
JsonResult<Daemon> read_json(const Json& j, JsonTag<Daemon>) {
  ObjectReader r(j, "Daemon");
  Daemon d;
  r.required("running", d.running);
  r.optional("port", d.port);
  // The calls above return nothing that is checked here; a failure in one of them surfaces through
  // `finish`, which gives the error in place of the half-filled record.
  return r.finish(std::move(d));
}

struct Hello {
  std::string version;
  std::optional<std::uint32_t> pid;
  Method method = Method::Unknown;
  std::vector<std::string> tags;
  Daemon daemon;
};

// The order of these calls decides which error is reported. With `{"version": 1, "method": 2,
// "daemon": {}}` three fields are bad, but only `version` is named because it is read first.
JsonResult<Hello> read_hello(const Json& j) {
  ObjectReader r(j, "Hello");
  Hello h;
  r.required("version", h.version);
  r.optional("pid", h.pid);
  r.required("method", h.method);
  // The default stands in for an absent key or a null only. A value of the wrong type, such as
  // `{}`, still fails instead of falling back to `none`.
  r.optional_or("tags", h.tags, {"none"});
  r.required("daemon", h.daemon);
  return r.finish(std::move(h));
}

TEST(JsonReader, ReadsAValidRecord) {
  // 4000000000 is above the signed 32-bit limit of 2147483647 but fits `std::uint32_t`, and 65535
  // is the highest port, so a reader that went through a narrower or signed type would fail here.
  const auto hello = read_json_text(
      R"({"version": "1.2.3", "pid": 4000000000, "method": "npm", "tags": ["a", "b"],
          "daemon": {"running": true, "port": 65535}})",
      read_hello);
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(hello->version, "1.2.3");
  EXPECT_EQ(hello->pid, 4000000000u);
  EXPECT_EQ(hello->method, Method::Npm);
  EXPECT_EQ(hello->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hello->daemon, (Daemon{true, 65535}));
}

TEST(JsonReader, NullAndAbsentOptionalsReadAlike) {
  for (const char* text : {R"({"version": "1", "method": "native", "daemon": {"running": false}})",
                           R"({"version": "1", "pid": null, "method": "native", "tags": null,
            "daemon": {"running": false, "port": null}})"}) {
    const auto hello = read_json_text(text, read_hello);
    ASSERT_TRUE(hello.has_value()) << hello.error();
    EXPECT_EQ(hello->pid, std::nullopt);
    EXPECT_EQ(hello->tags, (std::vector<std::string>{"none"}));
    EXPECT_EQ(hello->daemon.port, std::nullopt);
  }
}

TEST(JsonReader, SkipsUnknownKeysWhateverTheyHold) {
  // The skipped `extra` value holds its own `version` of 5. It must neither be taken for the outer
  // field nor count as a repeat of it.
  const auto hello = read_json_text(
      R"({"extra": {"version": 5, "nested": [{"x": null}]}, "version": "1", "method": "npm",
          "more": [1, 2], "daemon": {"running": true, "unknown": {}}, "last": null})",
      read_hello);
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(hello->version, "1");
}

TEST(JsonReader, UnlistedTextReadsAsTheCatchAll) {
  // Matching is exact and case-sensitive: `NPM` and `Native` differ from the listed texts only in
  // case and still read as the catch-all.
  for (const char* method : {"bun", "NPM", "Native", ""}) {
    // The double braces around `running` matter: nlohmann turns a list of key and value pairs into
    // an object, while a single pair alone would become an array of two items.
    const Json j = {{"version", "1"}, {"method", method}, {"daemon", {{"running", true}}}};
    const auto hello = read_hello(j);
    ASSERT_TRUE(hello.has_value()) << hello.error();
    EXPECT_EQ(hello->method, Method::Unknown) << method;
  }
  // `read` drops the text it did not know; `read_open` returns it beside the enum value, so a
  // caller can still show or store it.
  const auto open = kMethods.read_open(Json("bun"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, (OpenText<Method>{Method::Unknown, "bun"}));
  EXPECT_EQ(kMethods.text_of(Method::Npm), "npm");
  EXPECT_EQ(kMethods.text_of(Method::Unknown), std::nullopt);
}

struct FailureCase {
  const char* name;
  const char* text;
  const char* error;
};

// Shown by name in test listings and failures, instead of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JsonReaderFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Runs once for each case below and compares the entire error, so path, expected type and found
// value are all fixed.
TEST_P(JsonReaderFailureTest, FailsNamingTheKey) {
  const auto hello = read_json_text(GetParam().text, read_hello);
  ASSERT_FALSE(hello.has_value());
  EXPECT_EQ(hello.error(), GetParam().error);
}

// Paths join keys with dots and put a list index straight after its key, as in `tags`[1]. Repeated
// keys are reported without a path, and even inside the value of `x`, which `read_hello` never
// asks for: that check belongs to parsing, not to reading fields. Numbers are shown as parsed, so
// `1e3` is reported as 1000.0 and is refused for an integer although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    Json, JsonReaderFailureTest,
    ::testing::Values(
        FailureCase{"missing_required", R"({"method": "npm", "daemon": {"running": true}})",
                    "missing field `version`"},
        FailureCase{"missing_nested_required", R"({"version": "1", "method": "npm", "daemon": {}})",
                    "`daemon`: missing field `running`"},
        FailureCase{"required_null",
                    R"({"version": null, "method": "npm", "daemon": {"running": true}})",
                    "`version`: expected a string, found null"},
        FailureCase{"wrong_type", R"({"version": 1, "method": "npm", "daemon": {"running": true}})",
                    "`version`: expected a string, found a number"},
        FailureCase{"catch_all_still_needs_a_string",
                    R"({"version": "1", "method": 3, "daemon": {"running": true}})",
                    "`method`: expected a string, found a number"},
        FailureCase{
            "port_too_large",
            R"({"version": "1", "method": "npm", "daemon": {"running": true, "port": 70000}})",
            "`daemon`.`port`: expected an integer from 0 to 65535, found 70000"},
        FailureCase{
            "float_for_integer",
            R"({"version": "1", "method": "npm", "daemon": {"running": true, "port": 1.0}})",
            "`daemon`.`port`: expected an integer from 0 to 65535, found 1.0"},
        FailureCase{"exponent_for_integer",
                    R"({"version": "1", "pid": 1e3, "method": "npm", "daemon": {"running": true}})",
                    "`pid`: expected an integer from 0 to 4294967295, found 1000.0"},
        FailureCase{"negative_for_unsigned",
                    R"({"version": "1", "pid": -1, "method": "npm", "daemon": {"running": true}})",
                    "`pid`: expected an integer from 0 to 4294967295, found -1"},
        FailureCase{"string_for_integer",
                    R"({"version": "1", "pid": "7", "method": "npm", "daemon": {"running": true}})",
                    "`pid`: expected an integer from 0 to 4294967295, found a string"},
        FailureCase{
            "bad_list_item",
            R"({"version": "1", "method": "npm", "tags": ["a", 2], "daemon": {"running": true}})",
            "`tags`[1]: expected a string, found a number"},
        FailureCase{"object_for_list",
                    R"({"version": "1", "method": "npm", "tags": {}, "daemon": {"running": true}})",
                    "`tags`: expected an array, found an object"},
        FailureCase{"nested_not_an_object", R"({"version": "1", "method": "npm", "daemon": true})",
                    "`daemon`: expected an object for Daemon, found a boolean"},
        FailureCase{"not_an_object", R"(["version", "1"])",
                    "expected an object for Hello, found an array"},
        FailureCase{
            "repeated_key",
            R"({"version": "1", "method": "npm", "version": "2", "daemon": {"running": true}})",
            "repeated key `version`"},
        FailureCase{
            "repeated_nested_key",
            R"({"version": "1", "method": "npm", "daemon": {"port": 1, "running": true, "port": 1}})",
            "repeated key `port`"},
        FailureCase{
            "repeated_key_inside_skipped_value",
            R"({"version": "1", "method": "npm", "x": [{"a": 1, "a": 1}], "daemon": {"running": true}})",
            "repeated key `a`"},
        // The first failure in reading order wins.
        FailureCase{"first_failure_wins", R"({"version": 1, "method": 2, "daemon": {}})",
                    "`version`: expected a string, found a number"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(JsonParse, AllowsWhiteSpaceAroundOneValue) {
  for (const char* text : {"{}", " \n\t{}\r\n ", "[1, 2]", "\"text\"", "0", "null", "true"}) {
    EXPECT_TRUE(parse_json(text).has_value()) << text << ": " << parse_json(text).error();
  }
}

TEST(JsonParse, RejectsAnythingAfterTheValue) {
  // Two values separated by a line end are refused too, so a stream with one value per line has to
  // be split before it is parsed.
  for (const char* text : {"{} {}", "{}x", "{}\n{}", "1 2", "[] ,", "{},", "nullnull"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
  // nlohmann's own text, without its "[json.exception...]" prefix.
  const std::string error = parse_json("{} x").error();
  // The column counts from 1: in `{} x` the stray `x` is the fourth character.
  EXPECT_TRUE(error.starts_with("parse error at line 1, column 4: ")) << error;
  EXPECT_NE(error.find("expected end of input"), std::string::npos) << error;
}

TEST(JsonParse, RejectsBrokenOrMissingJson) {
  for (const char* text : {"", "   ", "{", "{\"a\":}", "{'a': 1}", "[1,]", "{\"a\" 1}", "nul"}) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().empty());
  }
}

// Repeats are counted per object. Here `a` occurs in the outer object, in a nested one and in two
// list items, and `A` is a different key from `a`.
TEST(JsonParse, SameKeyInDifferentObjectsIsNoRepeat) {
  const auto parsed =
      parse_json(R"({"a": {"a": 1, "b": 2}, "b": [{"a": 1}, {"a": 2}], "A": 3, "c": {"a": {}}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["b"][1]["a"], 2);
  EXPECT_EQ((*parsed)["A"], 3);
}

TEST(JsonParse, KeepsNumbersAsWritten) {
  const auto parsed = parse_json(R"([18446744073709551615, -9223372036854775808, 1.0, 1e400])");
  // 1e400 overflows a double: nlohmann refuses it.
  EXPECT_FALSE(parsed.has_value());
  // The same numbers without the last one parse, which shows that `1e400` alone made the whole
  // text fail. The first two are the 64-bit extremes and would lose digits if held as doubles.
  const auto ok = parse_json(R"([18446744073709551615, -9223372036854775808, 1.0])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE((*ok)[0].is_number_unsigned());
  EXPECT_TRUE((*ok)[1].is_number_integer());
  EXPECT_TRUE((*ok)[2].is_number_float());
}

TEST(JsonRead, IntegerRanges) {
  // Comparing a result with a plain value is true only if the result holds a value, so these lines
  // check success as well. Each bound is tested with its nearest neighbour outside: 127 reads, 128
  // fails.
  EXPECT_EQ(read<std::int8_t>(Json(-128)), -128);
  EXPECT_EQ(read<std::int8_t>(Json(127)), 127);
  EXPECT_EQ(read<std::int8_t>(Json(128)).error(),
            "expected an integer from -128 to 127, found 128");
  EXPECT_EQ(read<std::int8_t>(Json(-129)).error(),
            "expected an integer from -128 to 127, found -129");
  EXPECT_EQ(read<std::uint64_t>(*parse_json("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(read<std::int64_t>(*parse_json("-9223372036854775808")), INT64_MIN);
  // This is one above the `std::int64_t` maximum. It parses as an unsigned number, and an
  // unchecked cast would turn it negative; likewise the -1 below would become the largest
  // `std::uint64_t`.
  EXPECT_FALSE(read<std::int64_t>(*parse_json("9223372036854775808")).has_value());
  EXPECT_FALSE(read<std::uint64_t>(*parse_json("-1")).has_value());
  // A Json built in code holds a small non-negative number as a signed integer.
  EXPECT_EQ(read<std::uint16_t>(Json(std::int64_t{80})), 80);
  EXPECT_FALSE(read<std::uint16_t>(Json(true)).has_value());
}

TEST(JsonRead, OtherBuiltInTypes) {
  using ListMap = std::map<std::string, std::vector<int>>;
  // Whole numbers widen to `double`, but the reverse is refused: 1.0 does not read as an integer.
  EXPECT_EQ(read<double>(Json(2)), 2.0);
  EXPECT_EQ(read<double>(Json(2.5)), 2.5);
  EXPECT_FALSE(read<double>(Json("2")).has_value());
  EXPECT_EQ(read<bool>(Json(false)), false);
  EXPECT_EQ(read<bool>(Json(0)).error(), "expected a boolean, found a number");
  // `value()` unwraps the outer result, so the comparison is with the inner optional: null is a
  // successful read of nothing, not a failure.
  EXPECT_EQ(read<std::optional<int>>(Json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read<std::optional<int>>(Json(3)).value(), 3);
  EXPECT_EQ(read<Json>(Json::parse(R"({"a": [1]})")), Json::parse(R"({"a": [1]})"));

  const auto map = read<ListMap>(Json::parse(R"({"x": [1], "y": []})"));
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(*map, (ListMap{{"x", {1}}, {"y", {}}}));
  EXPECT_EQ(read<ListMap>(Json::parse(R"({"x": [1, "2"]})")).error(),
            "`x`[1]: expected an integer from -2147483648 to 2147483647, found a string");
  // With a list at the root there is no key to start from, so the path begins with the index: the
  // second item's bad field is [1].`running`.
  EXPECT_EQ(
      read<std::vector<Daemon>>(Json::parse(R"([{"running": true}, {"running": 1}])")).error(),
      "[1].`running`: expected a boolean, found a number");
}

// A tagged stream: the tag may stand anywhere in the object; an unlisted tag is the catch-all.
struct Progress {
  std::uint8_t percent = 0;
};
struct Done {
  std::string version;
};
struct UnknownEvent {
  std::string tag;
};
using Event = std::variant<Progress, Done, UnknownEvent>;

// The tag is looked up first and picks the record, which is then read from the same parsed object.
// Since the whole object is already in memory, the position of `type` does not matter.
JsonResult<Event> read_event(const Json& j) {
  auto tag = type_tag(j);
  // The error is wrapped anew because the tag's result and the event's result hold different value
  // types.
  if (!tag) return std::unexpected(tag.error());
  if (*tag == "progress") {
    // `type` is not asked for again; to this reader it is just another unknown key, which is
    // skipped.
    ObjectReader r(j, "Progress");
    Progress p;
    r.required("percent", p.percent);
    return r.finish(p);
  }
  if (*tag == "done") {
    ObjectReader r(j, "Done");
    Done d;
    r.required("version", d.version);
    return r.finish(std::move(d));
  }
  // An unlisted tag is a success that keeps its text. The other keys are not looked at, so a
  // payload of whatever shape cannot make it fail.
  return UnknownEvent{std::move(*tag)};
}

TEST(JsonTaggedStream, ReadsByTheTypeKeyWhereverItStands) {
  const auto first = read_json_text(R"({"percent": 40, "type": "progress"})", read_event);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(std::get<Progress>(*first).percent, 40);

  const auto second = read_json_text(R"({"type": "done", "version": "2.0.0"})", read_event);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(std::get<Done>(*second).version, "2.0.0");

  const auto unknown = read_json_text(R"({"type": "future-thing", "payload": {}})", read_event);
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ(std::get<UnknownEvent>(*unknown).tag, "future-thing");
}

TEST(JsonTaggedStream, TagFailures) {
  EXPECT_EQ(read_json_text(R"({"percent": 1})", read_event).error(), "missing field `type`");
  EXPECT_EQ(read_json_text(R"({"type": 1})", read_event).error(),
            "`type`: expected a string, found a number");
  // Both tags are equal and the key is still refused: a repeat is an error whatever its values.
  EXPECT_EQ(
      read_json_text(R"({"type": "done", "type": "done", "version": ""})", read_event).error(),
      "repeated key `type`");
  // The message names no record, unlike "expected an object for Hello", because the tag that would
  // choose one has not been read yet.
  EXPECT_EQ(read_json_text(R"("done")", read_event).error(), "expected an object, found a string");
  EXPECT_EQ(read_json_text(R"({"type": "progress", "percent": 300})", read_event).error(),
            "`percent`: expected an integer from 0 to 255, found 300");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes as many hex digits as follow, and `b` is one:
  // unsplit it would be read as `\xFFb`.
  const Json j = {{"text", std::string("a\xFF"
                                       "b")}};
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text around it is kept.
  EXPECT_EQ(to_compact_json(j),
            "{\"text\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(to_pretty_json(j),
            "{\n  \"text\": \"a\xEF\xBF\xBD"
            "b\"\n}");
  OrderedJson o;
  o["t"] = std::string("\xC0");
  EXPECT_EQ(to_compact_json(o), "{\"t\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_pretty_json(o), "{\n  \"t\": \"\xEF\xBF\xBD\"\n}");
}

TEST(JsonWrite, OrderedJsonKeepsInsertionOrder) {
  OrderedJson o;
  o["id"] = "x";
  o["name"] = "app.quit";
  o["properties"] = OrderedJson::object();
  o["properties"]["minutes"] = 40;
  // This pair is what proves the order: `id`, `name` and `properties` are alphabetical anyway, but
  // sorting would put `focused_minutes` before `minutes`.
  o["properties"]["focused_minutes"] = 12;
  EXPECT_EQ(to_compact_json(o),
            R"({"id":"x","name":"app.quit","properties":{"minutes":40,"focused_minutes":12}})");
  // A plain Json sorts its keys; non-ASCII text is written as it is, not escaped.
  const Json sorted = {{"b", "\xC3\xA9"}, {"a", nullptr}};
  EXPECT_EQ(to_compact_json(sorted), "{\"a\":null,\"b\":\"\xC3\xA9\"}");
}

}  // namespace tessellon::util::json_test

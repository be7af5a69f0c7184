/*
 * Checks decode_utf8_lossy and is_valid_utf8 against each other. A table of named cases pins the
 * exact number of replacement characters for each kind of damage, and a randomized test then
 * checks general properties on many short byte strings. Both rest on one rule: decoding leaves a
 * text unchanged exactly when it was valid.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "util/utf8.hpp"

namespace tessellon::util {
namespace {

// A std::string, not a character array, so that the cases can join replacements with +.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The name becomes part of the gtest test name, so it must be unique and made of letters, digits
// and underscores.
struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Shown by name in test listings and failures, instead of the struct's raw bytes.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8LossyTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyTest, ReplacesEachMaximalSubpart) {
  const LossyCase& c = GetParam();
  EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
  // Validity needs no field of its own: a case counts as valid when its expected text equals its
  // input.
  EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
}

// A cut-off but well-begun sequence gives one replacement: F0 9F 98 becomes a single R. A byte
// that cannot continue the sequence ends it: after ED the next byte must be 80 to 9F, so ED A0 80
// gives three. The nul_byte case passes its length because construction from a plain literal would
// stop at the NUL. Literals are split after \xA9 where an a follows, since the escape would take
// in that letter as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8LossyTest,
    ::testing::Values(
        LossyCase{"empty", "", ""}, LossyCase{"ascii", "plain text\n", "plain text\n"},
        LossyCase{"nul_byte", std::string("a\0b", 3), std::string("a\0b", 3)},
        LossyCase{"two_byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        LossyCase{"three_byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        LossyCase{"four_byte_emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        LossyCase{"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        LossyCase{"first_after_surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        LossyCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"lone_continuation", "a\x80z", "a" + R + "z"},
        LossyCase{"two_continuations", "\x80\xBF", R + R},
        LossyCase{"truncated_four_byte", "\xF0\x9F\x98", R},
        LossyCase{"truncated_four_byte_then_ascii", "\xF0\x9F\x98!", R + "!"},
        LossyCase{"truncated_three_byte", "\xE2\x82", R},
        LossyCase{"truncated_at_end_of_text", "ok \xC3", "ok " + R},
        LossyCase{"overlong_nul", "\xC0\x80", R + R},
        LossyCase{"overlong_two_byte", "\xC1\xBF", R + R},
        LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
        LossyCase{"overlong_four_byte", "\xF0\x80\x80\x80", R + R + R + R},
        LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
        LossyCase{"above_max_code_point", "\xF4\x90\x80\x80", R + R + R + R},
        LossyCase{"five_byte_form", "\xF8\x88\x80\x80\x80", R + R + R + R + R},
        LossyCase{"byte_ff", "\xFF", R},
        LossyCase{"lead_followed_by_lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
        // The example of the Unicode standard's section on U+FFFD substitution.
        LossyCase{"unicode_standard_example",
                  "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                  "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        // Invalid bytes around and inside runs long enough for the eight-byte ASCII scan.
        LossyCase{"invalid_after_long_ascii", "0123456789abcdefghij\xFFklmnopqrstuvwxyz",
                  "0123456789abcdefghij" + R + "klmnopqrstuvwxyz"},
        LossyCase{"valid_multibyte_between_ascii_runs",
                  "abcdefgh\xC3\xA9"
                  "abcdefgh\xE2\x82\xAC",
                  "abcdefgh\xC3\xA9"
                  "abcdefgh\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

// Random bytes, biased towards lead and continuation bytes so that both valid and cut-off
// sequences turn up: the output is always valid and equals the input exactly when that is valid.
TEST(Utf8Lossy, OutputOfAnyBytesIsValid) {
  std::mt19937 rng(20241214);
  // Many of these bytes sit at range edges: 9F and A0, for instance, divide what may follow ED
  // from what may follow E0. C0, F5 and FF occur in no valid text.
  const unsigned char alphabet[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    // The length is drawn once, in the initializer, and may be 0, so empty input is covered too.
    for (std::size_t n = length(rng); n > 0; --n)
      input.push_back(static_cast<char>(alphabet[pick(rng)]));
    const std::string out = decode_utf8_lossy(input);
    ASSERT_TRUE(is_valid_utf8(out)) << ::testing::PrintToString(input);
    ASSERT_EQ(is_valid_utf8(input), out == input) << ::testing::PrintToString(input);
    // The replacement character is itself valid UTF-8, so a second pass must find nothing to
    // change.
    ASSERT_EQ(decode_utf8_lossy(out), out);
  }
}

}  // namespace
}  // namespace tessellon::util

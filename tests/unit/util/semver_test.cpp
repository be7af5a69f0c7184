/*
 * Checks how semantic versions are parsed, printed and ordered. The helper v turns literals into
 * Version values for tests that need a valid one, while the parsing tests call parse_semver
 * directly to see its failures too. Two orders are kept apart: compare treats versions that differ
 * only in build metadata as equivalent, whereas <=> also looks at the build and so agrees with ==.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tessellon::util {
namespace {

Version v(const char* text) {
  // The check is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value. A bad literal fails the test, which then goes on with a default Version.
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(Version{});
}

TEST(Semver, ReadsEveryPart) {
  // The first hyphen starts the pre-release, so the one in x-y stays part of its identifier. The
  // build is kept as one string, zeros of 007 included.
  const Version version = v("1.20.300-rc.1.x-y+build.007");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 20u);
  EXPECT_EQ(version.patch, 300u);
  EXPECT_EQ(version.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(version.build, "build.007");
}

TEST(Semver, ValidTextsRoundTrip) {
  // 0a may begin with a zero because it is not purely numeric, and 18446744073709551615 is the
  // largest 64-bit unsigned value. The last pre-release number exceeds that, yet must come back
  // digit for digit.
  for (const char* text : {"0.0.0", "1.2.3", "1.2.3-0", "1.2.3-0a", "1.2.3-a-b--c", "1.2.3--",
                           "1.2.3+001", "1.2.3+-", "1.2.3-rc.1+build.7", "1.0.0-alpha.0.valid",
                           "18446744073709551615.0.0", "1.2.3-99999999999999999999999"}) {
    const auto parsed = parse_semver(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(to_string(*parsed), text);
  }
}

TEST(Semver, RejectsInvalidTexts) {
  // 18446744073709551616 is one past the 64-bit limit and must fail, not wrap to 0.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "1..3",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           "V1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.3\n",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-rc.00",
                           "1.2.3-alpha..1",
                           "1.2.3-.alpha",
                           "1.2.3-alpha.",
                           "1.2.3-alpha_1",
                           "1.2.3-\xC3\xA9",
                           "1.2.3+build..1",
                           "1.2.3+a+b",
                           "1.2.3-a+b+c",
                           "1.2.-3",
                           "-1.2.3",
                           "+1.2.3",
                           "a.b.c",
                           "1.2.x",
                           "1.2.3-rc 1",
                           "18446744073709551616.0.0",
                           "1.2.+3"}) {
    const auto parsed = parse_semver(text);
    // gtest evaluates the streamed message only on failure, so parsed holds a value whenever it is
    // dereferenced here.
    EXPECT_FALSE(parsed.has_value()) << '"' << text << "\" read as " << to_string(*parsed);
  }
}

TEST(Semver, ErrorNamesTheTextAndTheReason) {
  EXPECT_EQ(parse_semver("1.02.3").error(),
            "\"1.02.3\" is not a semantic version: the minor number has a leading zero");
  EXPECT_EQ(parse_semver("1.2").error(),
            "\"1.2\" is not a semantic version: expected major.minor.patch");
}

// The precedence chain of the Semantic Versioning document, with a few more links; shuffled
// and sorted back, and every pair checked both ways.
TEST(Semver, PrecedenceChain) {
  // Strictly ascending without duplicates, so an index is a rank and a new link must go in at its
  // exact place. 1.0.0-2 comes before 1.0.0-10 by value, although as text it would come after.
  const std::vector<Version> chain = {v("0.9.99"),        v("1.0.0-0"),
                                      v("1.0.0-1"),       v("1.0.0-2"),
                                      v("1.0.0-10"),      v("1.0.0-alpha"),
                                      v("1.0.0-alpha.1"), v("1.0.0-alpha.beta"),
                                      v("1.0.0-beta"),    v("1.0.0-beta.2"),
                                      v("1.0.0-beta.11"), v("1.0.0-rc.1"),
                                      v("1.0.0"),         v("1.0.1"),
                                      v("1.1.0"),         v("2.0.0"),
                                      v("10.0.0"),        v("18446744073709551615.0.0")};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      EXPECT_EQ(compare(chain[i], chain[j]), i <=> j)
          << to_string(chain[i]) << " against " << to_string(chain[j]);
      EXPECT_EQ(chain[i] <=> chain[j], i <=> j);
    }
  }
  std::vector<Version> shuffled = chain;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, chain);
}

TEST(Semver, NumericPreReleaseIdentifiersCompareByValueAtAnyLength) {
  // Comparing characters would put 9 after 1 and reverse this pair; both numbers are too large for
  // 64 bits.
  EXPECT_TRUE(compare(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-99999999999999999999"), v("1.0.0-a")) < 0);
}

TEST(Semver, BuildMetadataIsIgnoredByPrecedenceButNotByEquality) {
  const Version plain = v("1.0.0");
  const Version a = v("1.0.0+a");
  const Version b = v("1.0.0+b");
  EXPECT_EQ(compare(a, b), std::weak_ordering::equivalent);
  EXPECT_EQ(compare(plain, a), std::weak_ordering::equivalent);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, v("1.0.0+a"));
  // The total order breaks the tie with the build: none, then identifier by identifier.
  EXPECT_LT(plain, a);
  EXPECT_LT(a, b);
  EXPECT_LT(v("1.0.0+2"), v("1.0.0+10"));
  EXPECT_LT(v("1.0.0+10"), v("1.0.0+a"));
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+a.0"));
  // 1 and 01 have the same value but are different texts, so <=> needs this last tie-break to stay
  // consistent with ==.
  EXPECT_LT(v("1.0.0+1"), v("1.0.0+01"));
  // Build metadata never outweighs precedence.
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa"));
}

}  // namespace
}  // namespace tessellon::util

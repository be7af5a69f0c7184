/*
 * Parses, orders and prints semantic versions. parse_semver peels the text from its right end:
 * build metadata, then pre-release, then the three numbers, and the first step that fails gives a
 * reason that is wrapped together with the whole text. Both orderings share
 * compare_strong_precedence; operator<=> adds build metadata as a tie-break, while compare leaves
 * it out. to_string joins the fields without checking them, so a hand-built value can print as
 * text that the parser refuses.
 */
#include "util/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tessellon::util {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  // Also true for an empty string, so a caller that needs at least one digit, such as
  // parse_number, tests for emptiness first.
  return std::all_of(s.begin(), s.end(), is_digit);
}

// Numeric identifiers may be longer than any integer type: compare them as digit strings.
// Leading zeros are skipped so that hand-built values still order sensibly; the full length
// breaks the tie so that the order stays total ("1" < "01").
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto nonzero = s.find_first_not_of('0');
    return nonzero == std::string_view::npos ? std::string_view{} : s.substr(nonzero);
  };
  const std::string_view sa = strip(a);
  const std::string_view sb = strip(b);
  // Without leading zeros the longer string is the larger number, and equal lengths compare as
  // text: "9" is below "10" by length, "12" below "13" by its digits.
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) return compare_digits(a, b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // The operands are swapped: with a empty and one identifier in b, 1 <=> 0 gives greater. Two
  // releases give 0 <=> 0, which is equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // a release is above its pre-releases
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  // false orders below true, so a missing build ranks lowest and two missing ones are equal.
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  while (true) {
    const auto da = a.find('.');
    const auto db = b.find('.');
    // For the last identifier the dot position is npos, and substr then takes all that is left.
    if (auto c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    // All identifiers so far were equal, so the side that still has a dot has more of them and
    // ranks higher: "a.1" is above "a".
    if (da == std::string_view::npos || db == std::string_view::npos) {
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

std::strong_ordering compare_strong_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre(a.pre, b.pre);
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, const char* what) {
  if (part.empty()) return std::unexpected(fmt::format("the {} number is empty", what));
  if (!all_digits(part)) return std::unexpected(fmt::format("the {} number is not a number", what));
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected(fmt::format("the {} number has a leading zero", what));
  }
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so that value * 10 + digit cannot wrap. At the last digit
    // of 18446744073709551615, value is 1844674407370955161 and the limit for digit 5 is the same
    // number, so it passes; for a final 6 the limit is one lower and the text is refused.
    if (value > (kMax - digit) / 10) {
      return std::unexpected(fmt::format("the {} number is too large", what));
    }
    value = value * 10 + digit;
  }
  return value;
}

// Checks dot-separated identifiers; gives the reason when one is not allowed.
std::expected<std::vector<std::string>, std::string> split_identifiers(std::string_view text,
                                                                       bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    // Catches an empty text, two dots in a row and a trailing dot; the last leaves an empty rest
    // for the next round to find.
    if (id.empty()) return std::unexpected(fmt::format("the {} has an empty identifier", what));
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return std::unexpected(
          fmt::format("the {} identifier \"{}\" has a character other than "
                      "letters, digits and hyphens",
                      what, id));
    }
    // Build metadata may keep its leading zeros: "+001" is accepted and "-001" refused, while "-0"
    // and "-01a" pass.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected(
          fmt::format("the numeric pre-release identifier \"{}\" has a leading zero", id));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<Version, std::string> parse_semver(std::string_view text) {
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(fmt::format("\"{}\" is not a semantic version: {}", text, reason));
  };
  if (text.empty()) return fail("it is empty");

  std::string_view rest = text;
  Version v;
  // Build metadata must come off first because it may hold hyphens: in "1.0.0+a-b" a search for
  // the hyphen would otherwise split inside it. A second plus stays in the metadata and is refused
  // there as a character that is not allowed.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto ids = split_identifiers(rest.substr(plus + 1), false);
    if (!ids) return fail(ids.error());
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto ids = split_identifiers(rest.substr(dash + 1), true);
    if (!ids) return fail(ids.error());
    v.pre = std::move(*ids);
    rest = rest.substr(0, dash);
  }

  const auto dot1 = rest.find('.');
  // With no first dot the second search is skipped, since npos + 1 wraps to 0 and would search
  // from the start again.
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("expected major.minor.patch");
  }
  auto major = parse_number(rest.substr(0, dot1), "major");
  if (!major) return fail(major.error());
  auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(rest.substr(dot2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::weak_ordering compare(const Version& a, const Version& b) {
  return compare_strong_precedence(a, b);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_strong_precedence(a, b); c != 0) return c;
  return compare_build(a.build, b.build);
}

std::string to_string(const Version& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre.empty())
    fmt::format_to(std::back_inserter(out), "-{}", fmt::join(version.pre, "."));
  if (!version.build.empty()) fmt::format_to(std::back_inserter(out), "+{}", version.build);
  return out;
}

}  // namespace tessellon::util

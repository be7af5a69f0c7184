#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::util {

// A Semantic Versioning 2.0.0 version.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata after the "+", as written; empty when none

  // Equality compares every field, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
  // A total order that agrees with ==: precedence first (see `compare`), then build metadata as
  // a tie-break (identifier by identifier, numeric ones by value and below alphanumeric ones, no
  // metadata lowest). Use it to sort and where "major, minor, patch, pre-release, build" is meant.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Strict: no leading "v", no white space, no leading zeros in the numeric parts or in numeric
// pre-release identifiers, no empty identifiers, identifiers of [0-9A-Za-z-] only.
std::expected<Version, std::string> parse_semver(std::string_view text);

// Precedence as the SemVer rules define it: build metadata is ignored, so 1.0.0+a and 1.0.0+b
// are equivalent here although they are not ==. A pre-release is lower than its release;
// numeric identifiers compare by value and below alphanumeric ones; with all shared identifiers
// equal, the longer list is higher. Use it for "is this version newer".
std::weak_ordering compare(const Version& a, const Version& b);

std::string to_string(const Version& version);

}  // namespace tessellon::util

#pragma once
// The release feed: "{base}/desktop/{channel}/latest.json", a JSON document
//   {"version": "1.3.0", "notes": "…", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
// whose `signature` is the base64 of a minisign signature file for the build's bytes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/updater_error.hpp"

namespace tessellon::updater {

// An offered build: what the download and the install need.
struct UpdateRecord {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64, as the feed gave it
  friend bool operator==(const UpdateRecord&, const UpdateRecord&) = default;
};

// "linux-" and the machine name, as the feed keys its builds ("linux-x86_64", "linux-aarch64").
std::string platform_key();

// The feed's answer read against the running version: an update when the feed's version is
// greater, none for the same or an older one. Errors: BadFeed (not JSON, a missing or mistyped
// field, a version that is not a semantic version), PlatformMissing (a newer release without a
// build under `platform`), AddressRefused (a build address outside the address rule).
std::expected<std::optional<UpdateRecord>, UpdaterError> read_release_feed(
    std::string_view body, std::string_view running_version, std::string_view platform);

}  // namespace tessellon::updater

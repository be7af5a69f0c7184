/*
 * Turns the feed's JSON text into an offered update, no update or an error. The document is read
 * first, then the two versions are compared, and only for a newer release is the platform's build
 * looked up, read and its address checked. Because of that order, an app that is up to date gets
 * no error from a missing or malformed build entry.
 */
#include "updater/release_feed.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <map>

#include "updater/address_rule.hpp"
#include "util/json_reader.hpp"
#include "util/semver.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

struct PlatformBuild {
  std::string url;
  std::string signature;
};

struct Feed {
  std::string version;
  std::string notes;
  std::string pub_date;
  // The entries stay unread JSON, so a malformed build for another platform does not spoil the
  // feed; `read_build` reads just the one that is needed.
  std::map<std::string, util::Json> platforms;
};

util::JsonResult<Feed> read_feed(const util::Json& json) {
  util::ObjectReader r(json, "the release");
  Feed feed;
  r.required("version", feed.version);
  r.required("notes", feed.notes);
  r.required("pub_date", feed.pub_date);
  r.required("platforms", feed.platforms);
  return r.finish(std::move(feed));
}

util::JsonResult<PlatformBuild> read_build(const util::Json& json) {
  util::ObjectReader r(json, "the build");
  PlatformBuild build;
  r.required("url", build.url);
  r.required("signature", build.signature);
  return r.finish(std::move(build));
}

UpdaterError bad_feed(std::string_view detail) {
  return updater_error(
      Kind::BadFeed, fmt::format("The update feed is not a valid release description: {}", detail));
}

}  // namespace

std::string platform_key() {
  utsname names{};
  // The fallback is an ordinary key: the lookup ends in PlatformMissing unless the feed lists that
  // name.
  if (::uname(&names) != 0) return "linux-unknown";
  return fmt::format("linux-{}", names.machine);
}

std::expected<std::optional<UpdateRecord>, UpdaterError> read_release_feed(
    std::string_view body, std::string_view running_version, std::string_view platform) {
  auto feed = util::read_json_text(body, read_feed);
  if (!feed) return std::unexpected(bad_feed(feed.error()));
  auto offered = util::parse_semver(feed->version);
  if (!offered) {
    return std::unexpected(bad_feed(fmt::format("`version`: {}", offered.error())));
  }
  // A running version that does not parse yields no update rather than an error. Running 1.2.9
  // with 1.3.0 offered goes on; running 1.3.0 with 1.3.0 offered stops here.
  auto running = util::parse_semver(running_version);
  // Only a newer version is an update: never the same one, never a downgrade.
  if (!running || util::compare(*offered, *running) != std::weak_ordering::greater) {
    return std::optional<UpdateRecord>{};
  }
  const auto entry = feed->platforms.find(std::string(platform));
  if (entry == feed->platforms.end()) {
    return std::unexpected(
        updater_error(Kind::PlatformMissing,
                      fmt::format("The release {} has no build for {}.", feed->version, platform)));
  }
  auto build = read_build(entry->second);
  if (!build) {
    return std::unexpected(bad_feed(fmt::format("`platforms`.`{}`: {}", platform, build.error())));
  }
  // NoLibrary is kept apart as Other; the remaining faults count as a refusal of the address.
  if (auto allowed = check_address(build->url); !allowed) {
    return std::unexpected(updater_error(
        allowed.error().fault == AddressFault::NoLibrary ? Kind::Other : Kind::AddressRefused,
        refusal_text(allowed.error(), "The update's address", build->url) + "."));
  }
  return std::optional<UpdateRecord>{
      UpdateRecord{feed->version, feed->notes, feed->pub_date, build->url, build->signature}};
}

}  // namespace tessellon::updater

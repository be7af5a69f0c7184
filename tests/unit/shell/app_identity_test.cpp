// The app's version from its one source, the start-up bookkeeping of `lastAppVersion`, and the
// user agent of `main`.
#include "shell/core/app_identity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/release.hpp"
#include "util/semver.hpp"

namespace tessellon::shell {
namespace {

TEST(AppVersion, IsThePagesPackageVersion) {
  std::ifstream in(std::string(TESSELLON_SOURCE_DIR) + "/pages/package.json");
  ASSERT_TRUE(in);
  const auto package = nlohmann::json::parse(in);
  EXPECT_EQ(kAppVersion, package.at("version").get<std::string>());
  EXPECT_EQ(kAppVersion, "1.2.4");
  EXPECT_TRUE(util::parse_semver(kAppVersion));
}

TEST(VersionSteps, FirstStartUpdateDowngradeAndOddValues) {
  struct Case {
    bool existed;
    std::optional<std::string> stored;
    VersionSteps want;
  };
  const std::vector<Case> cases{
      // A first start: installed, nothing to compare, the version written.
      {false, std::nullopt, {true, std::nullopt, true}},
      // Updated from 1.2.3: the event names the old version; the new one is written.
      {true, "1.2.3", {false, "1.2.3", true}},
      // The same version: nothing recorded, nothing written.
      {true, "1.2.4", {false, std::nullopt, false}},
      // A downgrade is no update, but the stored version is rewritten.
      {true, "1.3.0", {false, std::nullopt, true}},
      // Text that is no version, an empty one, or none at all: rewritten silently.
      {true, "", {false, std::nullopt, true}},
      {true, "dev build", {false, std::nullopt, true}},
      {true, std::nullopt, {false, std::nullopt, true}},
      // Precedence ignores build metadata: 1.2.4+b is not older, yet differs and is rewritten.
      {true, "1.2.4+b", {false, std::nullopt, true}},
      {true, "1.2.4-rc.1", {false, "1.2.4-rc.1", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    EXPECT_EQ(version_steps(c.existed, c.stored, "1.2.4"), c.want);
  }
}

TEST(UserAgent, AnnouncesOnlyWhatThisBuildCarries) {
  const std::string platform =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
      "Safari/605.1.15 ";
  EXPECT_EQ(user_agent("1.2.4", 1, {}), platform + "TessellonDesktop/1.2.4 (protocol 1)");
  EXPECT_EQ(user_agent("1.2.4", 3, {.updates = true, .connections = true}),
            platform + "TessellonUpdates/1 TessellonConnections/1 TessellonDesktop/1.2.4 "
                       "(protocol 3)");
  EXPECT_EQ(user_agent("1.2.4", 1, {.connections = true}),
            platform + "TessellonConnections/1 TessellonDesktop/1.2.4 (protocol 1)");
  // The running app: its version and the newest protocol of its release description.
  EXPECT_EQ(app_user_agent(),
            user_agent(kAppVersion, cli::release_description().protocol.max, kBuiltCapabilities));
  // This build carries its own updater and saved connections.
  EXPECT_NE(app_user_agent().find(" TessellonUpdates/1 TessellonConnections/1 "),
            std::string::npos);
  EXPECT_TRUE(app_user_agent().ends_with(
      fmt::format("TessellonDesktop/1.2.4 (protocol {})", cli::release_description().protocol.max)));
}

}  // namespace
}  // namespace tessellon::shell

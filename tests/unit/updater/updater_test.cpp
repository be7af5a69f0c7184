// The updater against a loopback feed, with builds signed by the real `minisign`: what it
// accepts, what it refuses (leaving the installed file untouched), and the restart.

#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "http_test_server.hpp"
#include "minisign_fixture.hpp"
#include "test_support.hpp"
#include "updater/address_rule.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"
#include "updater/self_install.hpp"
#include "updater/updater_key.hpp"

extern char** environ;

namespace tessellon::updater {
namespace {

using testing::HttpTestServer;
using testing::MinisignKey;
using testing::TempDir;
using Kind = UpdaterError::Kind;

constexpr std::string_view kRunning = "1.2.4";

TEST(UpdaterAddressRule, HttpsAnywhereHttpOnlyOnThisMachine) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.example.com/desktop", true},
      {"http://localhost:8080/feed", true},
      {"http://127.0.0.1/feed", true},
      {"http://[::1]:9/feed", true},
      {"http://releases.example.com/feed", false},
      {"http://127.0.0.2/feed", false},
      {"http://localhost.example.com/feed", false},
      {"ftp://localhost/feed", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(address_allowed(c.url), c.allowed) << c.url;
  EXPECT_FALSE(parse_address("::not a url::"));
}

std::string feed(std::string_view version, std::string_view url, std::string_view signature,
                 std::string_view platform = "linux-x86_64") {
  nlohmann::json doc{{"version", version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{platform, {{"url", url}, {"signature", signature}}}}}};
  return doc.dump();
}

TEST(UpdaterFeed, OffersOnlyANewerReleaseWithABuildForThisPlatform) {
  const std::string platform = "linux-x86_64";
  auto newer = read_release_feed(feed("1.3.0", "https://x.example/b", "c2ln"), kRunning, platform);
  ASSERT_TRUE(newer);
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "1.3.0");
  EXPECT_EQ((*newer)->url, "https://x.example/b");

  for (std::string_view old : {"1.2.4", "1.2.3", "1.2.4-rc.1"}) {
    auto none = read_release_feed(feed(old, "https://x.example/b", "c2ln"), kRunning, platform);
    ASSERT_TRUE(none) << old;
    EXPECT_FALSE(*none) << old;
  }

  struct Refusal {
    std::string body;
    Kind kind;
  };
  const Refusal refusals[] = {
      {feed("1.3.0", "https://x.example/b", "c2ln", "linux-riscv64"), Kind::PlatformMissing},
      {"<html>not json</html>", Kind::BadFeed},
      {R"({"version":"1.3.0","notes":"","pub_date":""})", Kind::BadFeed},
      {feed("v1.3", "https://x.example/b", "c2ln"), Kind::BadFeed},
      {feed("1.3.0", "http://x.example/b", "c2ln"), Kind::AddressRefused},
  };
  for (const auto& r : refusals) {
    auto result = read_release_feed(r.body, kRunning, platform);
    ASSERT_FALSE(result) << r.body;
    EXPECT_EQ(result.error().kind, r.kind) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }
}

class UpdaterSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok() && other_.ok()) << "minisign could not make a key";
    auto key = read_public_key(key_.public_line());
    ASSERT_TRUE(key) << key.error();
    public_key_ = *key;
  }

  std::expected<void, UpdaterError> verify(const std::string& bytes, const std::string& sig,
                                           std::string_view version = "1.3.0") {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return verify_signature(public_key_, {data, bytes.size()}, sig, version);
  }

  TempDir dir_;
  MinisignKey key_{dir_.path(), "good"};
  MinisignKey other_{dir_.path(), "other"};
  PublicKey public_key_;
  std::string build_ = "#!/bin/sh\necho new build\n";
};

TEST_F(UpdaterSigned, ReadsBothKeyForms) {
  auto whole = read_public_key(key_.public_file_base64());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->key, public_key_.key);
  EXPECT_EQ(whole->key_id, public_key_.key_id);
  EXPECT_EQ(key_.public_file_base64().size(), 152u);
  EXPECT_FALSE(read_public_key("RWQ-not-a-key"));
}

TEST_F(UpdaterSigned, AcceptsPrehashedAndLegacySignaturesForTheOfferedVersion) {
  EXPECT_TRUE(verify(build_, key_.sign(build_, "timestamp:1\tversion:1.3.0")));
  EXPECT_TRUE(verify(build_, key_.sign(build_, "version:1.3.0 file:app", true)));
}

TEST_F(UpdaterSigned, RefusesWhatItShould) {
  std::string flipped = build_;
  flipped[3] ^= 0x01;
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;
    Kind kind;
  };
  const Case cases[] = {
      {"one byte flipped", flipped, key_.sign(build_, "version:1.3.0"), Kind::SignatureInvalid},
      {"legacy, one byte flipped", flipped, key_.sign(build_, "version:1.3.0", true),
       Kind::SignatureInvalid},
      {"another key", build_, other_.sign(build_, "version:1.3.0"), Kind::SignatureInvalid},
      {"no version", build_, key_.sign(build_, "timestamp:1\tfile:app"),
       Kind::SignedVersionMissing},
      {"appversion is not version", build_, key_.sign(build_, "appversion:1.3.0"),
       Kind::SignedVersionMissing},
      {"another version", build_, key_.sign(build_, "version:1.2.0"), Kind::SignedVersionMismatch},
      {"two versions", build_, key_.sign(build_, "version:1.3.0 version:1.2.0"),
       Kind::SignedVersionMismatch},
      {"not base64", build_, "%%%", Kind::SignatureUndecodable},
      {"not a signature file", build_, testing::to_base64("hello"), Kind::SignatureUndecodable},
  };
  for (const auto& c : cases) {
    auto verified = verify(c.bytes, c.signature);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().kind, c.kind) << c.name << ": " << verified.error().message;
  }
  EXPECT_EQ(verify(build_, key_.sign(build_, "file:app")).error().message, kSignedVersionMissing);
}

TEST_F(UpdaterSigned, RefusesATrustedCommentChangedAfterSigning) {
  const std::string good = key_.sign(build_, "version:1.2.0");
  // Swap the signed comment's version for the offered one: the global signature no longer holds.
  auto text = std::string();
  {
    std::vector<unsigned char> raw(good.size());
    size_t len = 0;
    sodium_base642bin(raw.data(), raw.size(), good.data(), good.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    text.assign(reinterpret_cast<const char*>(raw.data()), len);
  }
  text.replace(text.find("version:1.2.0"), 13, "version:1.3.0");
  auto verified = verify(build_, testing::to_base64(text));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, Kind::SignatureInvalid);
}

TEST(UpdaterKeyFile, MissingEmptyOrPlaceholderMeansNotConfigured) {
  TempDir dir;
  EXPECT_FALSE(configured_key_text(dir.path()));
  for (std::string_view text : {"", "  \n", "TODO: the release key"}) {
    testing::write_file(dir / kUpdaterKeyFile, std::string(text));
    EXPECT_FALSE(configured_key_text(dir.path())) << text;
  }
  testing::write_file(dir / kUpdaterKeyFile, "  RWQkey\n");
  EXPECT_EQ(configured_key_text(dir.path()), "RWQkey");
}

// The whole road, against the loopback feed, with a stand-in self-updating file.
class UpdaterRoad : public UpdaterSigned {
 protected:
  void SetUp() override {
    UpdaterSigned::SetUp();
    testing::write_file(image_, old_build_);
    ::chmod(image_.c_str(), 0755);
    ::setenv("APPIMAGE", image_.c_str(), 1);
    // The loopback feed is reached directly, whatever proxy the machine names.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    new_build_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "restarted").string() + "'\n";
  }
  void TearDown() override { ::unsetenv("APPIMAGE"); }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.url("/desktop/stable/latest.json");
    c.key = public_key_;
    c.running_version = std::string(kRunning);
    c.platform = "linux-x86_64";
    c.user_agent = "test";
    return c;
  }

  void publish(const std::string& version, const std::string& signature) {
    server_.route("/desktop/stable/latest.json",
                  {.body = feed(version, server_.url("/build"), signature)});
    server_.route("/build", {.body = new_build_});
  }

  // Check, download and install as the app does; the first refusal's kind, or none.
  std::optional<Kind> update() {
    auto found = check_blocking(config());
    if (!found) return found.error().kind;
    if (!*found) return std::nullopt;
    auto bytes = download_blocking(config(), **found, {}, nullptr);
    if (!bytes) return bytes.error().kind;
    auto installed = install_build(*bytes, "tessellon.dev");
    if (!installed) return installed.error().kind;
    return std::nullopt;
  }

  TempDir dir_;
  HttpTestServer server_;
  std::filesystem::path image_ = dir_ / "Tessellon.AppImage";
  std::string old_build_ = "#!/bin/sh\necho old build\n";
  std::string new_build_;
};

TEST_F(UpdaterRoad, InstallsAGoodBuildAndRestartsIntoIt) {
  publish("1.3.0", key_.sign(new_build_, "timestamp:1\tversion:1.3.0"));
  const std::string probe = TESSELLON_UPDATER_PROBE;
  const std::string feed_url = config().endpoint;
  const std::string key_text = key_.public_file_base64();
  std::vector<std::string> words = {probe,   feed_url, key_text,
                                    "1.2.4", "--flag", "tessellon://updates/check"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(testing::read_file(image_), new_build_);
  struct stat st {};
  ASSERT_EQ(::stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The restarted build got the probe's own arguments.
  EXPECT_EQ(testing::read_file(dir_ / "restarted"),
            feed_url + "\n" + key_text + "\n1.2.4\n--flag\ntessellon://updates/check\n");
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos);
  }
}

TEST_F(UpdaterRoad, RefusalsLeaveTheInstalledFileUntouched) {
  std::string flipped = new_build_;
  flipped.back() ^= 0x01;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<Kind> kind;  // none: no update offered
  };
  const Case cases[] = {
      {"one byte flipped", [&] { publish("1.3.0", key_.sign(flipped, "version:1.3.0")); },
       Kind::SignatureInvalid},
      {"another key", [&] { publish("1.3.0", other_.sign(new_build_, "version:1.3.0")); },
       Kind::SignatureInvalid},
      {"no version in the comment", [&] { publish("1.3.0", key_.sign(new_build_, "timestamp:1")); },
       Kind::SignedVersionMissing},
      {"another version in the comment",
       [&] { publish("1.3.0", key_.sign(new_build_, "version:1.2.9")); },
       Kind::SignedVersionMismatch},
      {"an older version in the feed",
       [&] { publish("1.2.3", key_.sign(new_build_, "version:1.2.3")); }, std::nullopt},
      {"the same version in the feed",
       [&] { publish("1.2.4", key_.sign(new_build_, "version:1.2.4")); }, std::nullopt},
      {"no build for this platform",
       [&] {
         server_.route("/desktop/stable/latest.json",
                       {.body = feed("1.3.0", server_.url("/build"),
                                     key_.sign(new_build_, "version:1.3.0"), "linux-riscv64")});
       },
       Kind::PlatformMissing},
      {"a 404 feed", [&] { server_.route("/desktop/stable/latest.json", {.status = 404}); },
       Kind::Http},
      {"a feed that is not JSON",
       [&] { server_.route("/desktop/stable/latest.json", {.body = "<html>"}); }, Kind::BadFeed},
      {"a redirect to another scheme",
       [&] {
         server_.route("/desktop/stable/latest.json",
                       {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/latest.json"}}});
       },
       Kind::AddressRefused},
      {"a redirect to another host",
       [&] {
         server_.route(
             "/desktop/stable/latest.json",
             {.status = 301, .headers = {{"Location", "http://releases.example.com/latest.json"}}});
       },
       Kind::AddressRefused},
      {"a download redirected to another host",
       [&] {
         publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
         server_.route("/build",
                       {.status = 307, .headers = {{"Location", "http://192.0.2.1/build"}}});
       },
       Kind::AddressRefused},
      {"a download that fails",
       [&] {
         publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
         server_.route("/build", {.status = 500});
       },
       Kind::Http},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(update(), c.kind) << c.name;
    EXPECT_EQ(testing::read_file(image_), old_build_) << c.name;
  }
}

TEST_F(UpdaterRoad, FollowsAnAllowedRedirectAndReportsChunks) {
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  server_.route("/desktop/stable/latest.json",
                {.status = 302, .headers = {{"Location", "/moved/latest.json"}}});
  server_.route("/moved/latest.json", {.body = feed("1.3.0", server_.url("/build"),
                                                    key_.sign(new_build_, "version:1.3.0"))});
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().message);
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  auto bytes = download_blocking(
      config(), **found,
      [&](std::size_t n, std::optional<std::uint64_t> t) {
        received += n;
        total = t;
      },
      nullptr);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(received, new_build_.size());
  EXPECT_EQ(total, new_build_.size());
}

TEST_F(UpdaterRoad, WithoutAnAppImageTheInstallIsRefused) {
  ::unsetenv("APPIMAGE");
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  EXPECT_EQ(update(), Kind::NotSelfUpdating);
  EXPECT_EQ(install_build({}, "tessellon.dev").error().message,
            "This build can’t update itself. Download the latest from tessellon.dev.");
  EXPECT_EQ(testing::read_file(image_), old_build_);
}

TEST_F(UpdaterRoad, CapsTheFeedAndTheBuild) {
  server_.route("/desktop/stable/latest.json", {.body = std::string(2 * 1024 * 1024, ' ')});
  EXPECT_EQ(update(), Kind::TooLarge);
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  auto c = config();
  c.max_build_bytes = 8;
  auto found = check_blocking(c);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(download_blocking(c, **found, {}, nullptr).error().kind, Kind::TooLarge);
}

}  // namespace
}  // namespace tessellon::updater

// The updater against a loopback feed, with builds signed by the real `minisign`: what it
// accepts, what it refuses (leaving the installed file untouched), and the restart.

#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_test_server.hpp"
#include "minisign_fixture.hpp"
#include "test_support.hpp"
#include "runtime/runtime.hpp"
#include "updater/address_rule.hpp"
#include "updater/minisign.hpp"
#include "updater/release_feed.hpp"
#include "updater/self_install.hpp"
#include "updater/stall_watch.hpp"
#include "updater/updater_key.hpp"

extern char** environ;

namespace tessellon::updater {
namespace {

using testing::HttpTestServer;
using testing::MinisignKey;
using testing::TempDir;
using Kind = UpdaterError::Kind;

constexpr std::string_view kRunning = "1.2.4";

TEST(UpdaterStallWatch, StallsAtTheLimitNotBefore) {
  using namespace std::chrono_literals;
  const auto start = StallWatch::Clock::time_point(std::chrono::hours(1));
  StallWatch watch(start, kStallLimit);
  EXPECT_EQ(watch.time_left(start + 119s), 1s);
  watch.data_arrived(start + 119s);
  EXPECT_EQ(watch.time_left(start + 238s), 1s);
  EXPECT_EQ(watch.time_left(start + 239s), std::nullopt);
  StallWatch silent(start, kStallLimit);
  EXPECT_EQ(silent.time_left(start + 120s), std::nullopt);
}

TEST(UpdaterAddressRule, HttpsAnywhereHttpOnlyOnThisMachine) {
  using Fault = AddressFault;
  struct Case {
    std::string_view url;
    std::optional<Fault> refused;
  };
  const Case cases[] = {
      {"https://releases.example.com/desktop", std::nullopt},
      {"http://localhost:8080/feed", std::nullopt},
      {"http://127.0.0.1/feed", std::nullopt},
      {"http://[::1]:9/feed", std::nullopt},
      {"http://releases.example.com/feed", Fault::NotHttps},
      {"http://127.0.0.2/feed", Fault::NotHttps},
      {"http://localhost.example.com/feed", Fault::NotHttps},
      {"ftp://localhost/feed", Fault::NotHttps},
      {"file:///etc/passwd", Fault::NotAUrl},  // no host
      {"not a url", Fault::NotAUrl},
      // A name or password in the address would go out as a login.
      {"http://user:secret@127.0.0.1/feed", Fault::UserInfo},
      {"https://user@releases.example.com/desktop", Fault::UserInfo},
      {"https://:secret@releases.example.com/desktop", Fault::UserInfo},
  };
  for (const auto& c : cases) {
    const auto checked = check_address(c.url);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().fault), c.refused) << c.url;
  }
  EXPECT_EQ(refusal_text({Fault::UserInfo, {}}, "The update address", "https://u:p@x.example/a"),
            "The update address must not name a user or password: https://***@x.example/a");
  EXPECT_EQ(refusal_text({Fault::NotHttps, {}}, "The update address", "http://x.example/a"),
            "The update address must be https (http only on this machine): http://x.example/a");
  EXPECT_FALSE(parse_address("::not a url::"));
  EXPECT_EQ(address_for_message("http://user:secret@127.0.0.1:8/b?x=@y"),
            "http://***@127.0.0.1:8/b?x=@y");
  EXPECT_EQ(address_for_message("https://x.example/b@c"), "https://x.example/b@c");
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
    auto target = self_updating_file();
    if (!target) return Kind::NotSelfUpdating;
    auto build = download_blocking(config(), **found, *target, {}, nullptr);
    if (!build) return build.error().kind;
    auto installed = install_build(build->get(), "tessellon.dev");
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
  auto build = download_blocking(
      config(), **found, image_,
      [&](std::size_t n, std::optional<std::uint64_t> t) {
        received += n;
        total = t;
      },
      nullptr);
  ASSERT_TRUE(build) << build.error().message;
  EXPECT_EQ(testing::read_file((*build)->path()), new_build_);
  EXPECT_EQ(received, new_build_.size());
  EXPECT_EQ(total, new_build_.size());
}

TEST_F(UpdaterRoad, WithoutAnAppImageTheInstallIsRefused) {
  ::unsetenv("APPIMAGE");
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  EXPECT_EQ(update(), Kind::NotSelfUpdating);
  EXPECT_EQ(install_build(nullptr, "tessellon.dev").error().message,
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
  EXPECT_EQ(download_blocking(c, **found, image_, {}, nullptr).error().kind, Kind::TooLarge);
}

TEST_F(UpdaterRoad, AnAddressWithUserInfoIsRefusedUnasked) {
  const std::string with_login = "http://user:secret@127.0.0.1:" +
                                 server_.origin().substr(server_.origin().rfind(':') + 1);
  auto c = config();
  c.endpoint = with_login + "/desktop/stable/latest.json";
  auto found = check_blocking(c);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, Kind::AddressRefused);
  EXPECT_TRUE(found.error().message.starts_with(
      "The update address must not name a user or password: http://***@127.0.0.1:"))
      << found.error().message;

  // A feed that names a build behind a login is refused before anything is fetched.
  server_.route("/desktop/stable/latest.json",
                {.body = feed("1.3.0", with_login + "/build", key_.sign(new_build_, "version:1.3.0"))});
  auto refused = check_blocking(config());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::AddressRefused);
  EXPECT_EQ(refused.error().message.find("secret"), std::string::npos);
  EXPECT_EQ(server_.requested(), std::vector<std::string>{"/desktop/stable/latest.json"});
}

// The temporary files beside the installed one, by name.
std::vector<std::string> staged_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".update-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST_F(UpdaterRoad, TheBuildStreamsIntoAPrivateFileBesideTheAppAndOnlyAPassingOneStays) {
  for (const bool legacy : {false, true}) {
    publish("1.3.0", key_.sign(new_build_, "version:1.3.0", legacy));
    auto found = check_blocking(config());
    ASSERT_TRUE(found && *found);
    std::optional<unsigned> mode_while_written;
    auto build = download_blocking(
        config(), **found, image_,
        [&](std::size_t, std::optional<std::uint64_t>) {
          const auto names = staged_files(dir_.path());
          struct stat st {};
          if (names.size() == 1 && ::stat((dir_ / names[0]).c_str(), &st) == 0) {
            mode_while_written = st.st_mode & 07777;
          }
        },
        nullptr);
    ASSERT_TRUE(build) << build.error().message;
    EXPECT_EQ(mode_while_written, 0600u);
    EXPECT_TRUE(is_staged_build_name(image_, (*build)->path().filename().string()));
    EXPECT_EQ((*build)->path().parent_path(), image_.parent_path());
    EXPECT_EQ(testing::read_file(image_), old_build_) << "nothing is installed before it is due";
    build->reset();
    EXPECT_TRUE(staged_files(dir_.path()).empty()) << "a build dropped takes its file along";
  }

  // A refused build, a failed download and an aborted one leave nothing behind.
  std::string flipped = new_build_;
  flipped.back() ^= 0x01;
  server_.route("/build", {.body = flipped});
  server_.route("/desktop/stable/latest.json",
                {.body = feed("1.3.0", server_.url("/build"), key_.sign(new_build_, "version:1.3.0"))});
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(download_blocking(config(), **found, image_, {}, nullptr).error().kind,
            Kind::SignatureInvalid);
  server_.route("/build", {.status = 500});
  EXPECT_EQ(download_blocking(config(), **found, image_, {}, nullptr).error().kind, Kind::Http);
  auto abort = std::make_shared<TransferAbort>();
  abort->abort();
  EXPECT_EQ(download_blocking(config(), **found, image_, {}, abort).error().kind, Kind::Network);
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  EXPECT_EQ(testing::read_file(image_), old_build_);
}

TEST_F(UpdaterRoad, AnAbortFromOutsideEndsAStalledCheckOrDownloadAtOnce) {
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);
  HttpTestServer::Reply stalled_feed{.body = feed("1.3.0", server_.url("/build"), "c2ln"),
                                     .pause_after = 10,
                                     .pause = std::chrono::seconds(20)};
  HttpTestServer::Reply stalled_build{
      .body = new_build_, .pause_after = 4, .pause = std::chrono::seconds(20)};
  server_.route("/desktop/stable/latest.json", stalled_feed);
  server_.route("/build", stalled_build);

  struct Case {
    std::string name;
    std::function<std::optional<Kind>(std::shared_ptr<const TransferAbort>)> run;
  };
  const Case cases[] = {
      {"check",
       [&](std::shared_ptr<const TransferAbort> abort) -> std::optional<Kind> {
         auto c = config();
         c.check_limit = std::chrono::seconds(60);
         auto got = check_blocking(c, std::move(abort));
         return got ? std::nullopt : std::optional(got.error().kind);
       }},
      {"download",
       [&](std::shared_ptr<const TransferAbort> abort) -> std::optional<Kind> {
         auto got = download_blocking(config(), **found, image_, {}, std::move(abort));
         return got ? std::nullopt : std::optional(got.error().kind);
       }},
  };
  for (const auto& c : cases) {
    // The app's own abort, with the transfer's below it, as the shell hangs them.
    auto app = std::make_shared<TransferAbort>();
    auto own = std::make_shared<const TransferAbort>(app);
    std::optional<Kind> kind;
    std::atomic<bool> done{false};
    std::thread transfer([&] {
      kind = c.run(own);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << c.name << " should still wait for the server";
    app->abort();
    transfer.join();
    // Left alone, both would go on once the server does (20 s, within their limits) and succeed.
    EXPECT_EQ(kind, Kind::Network) << c.name;
  }
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  EXPECT_EQ(testing::read_file(image_), old_build_);
}

TEST_F(UpdaterRoad, ADripThatNeverStallsEndsAtTheDownloadLimit) {
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);
  server_.route("/build", {.body = new_build_, .send_length = false, .pause_after = 0,
                           .drip = std::chrono::milliseconds(40)});
  auto c = config();
  c.stall_limit = std::chrono::milliseconds(400);
  c.download_limit = std::chrono::milliseconds(600);
  auto got = download_blocking(c, **found, image_, {}, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Network);
  EXPECT_EQ(got.error().message, kDownloadTooLongText);
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(UpdaterRoad, LeftoversOfAKilledRunAreRemovedButNothingElse) {
  const std::filesystem::path dir = dir_.path();
  const std::string ours = ".Tessellon.AppImage.update-Ab12Cd";
  testing::write_file(dir / ours, "half a build");
  testing::write_file(dir / ".Tessellon.AppImage.update-Zz99zz", "another");
  // Names of other patterns, a link and a folder stay.
  const std::vector<std::string> kept = {".Tessellon.AppImage.update-Ab12C",
                                         ".Tessellon.AppImage.update-Ab12Cd7",
                                         ".Other.AppImage.update-Ab12Cd", "Tessellon.AppImage.update-Ab12Cd",
                                         ".Tessellon.AppImage.update-ab.12c"};
  for (const auto& name : kept) testing::write_file(dir / name, "not ours");
  const auto target_of_link = dir / "precious";
  testing::write_file(target_of_link, "precious");
  std::filesystem::create_symlink(target_of_link, dir / ".Tessellon.AppImage.update-L1nk00");
  std::filesystem::create_directory(dir / ".Tessellon.AppImage.update-D1r000");

  auto removed =
      remove_leftover_builds(image_, std::chrono::system_clock::now() + std::chrono::seconds(2));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::filesystem::path>{dir / ours,
                                                          dir / ".Tessellon.AppImage.update-Zz99zz"}));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".Tessellon.AppImage.update-L1nk00"));
  EXPECT_EQ(testing::read_file(target_of_link), "precious");
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".Tessellon.AppImage.update-D1r000"));
  EXPECT_EQ(testing::read_file(image_), old_build_);
}

TEST_F(UpdaterRoad, BodiesOfFailuresAndRedirectsAreReadOnlyUpToASmallCap) {
  // Each server below sends without end, or announces more than any cap, until the client hangs
  // up; with short limits, reading on would end as "took too long" instead.
  constexpr std::uint64_t kEndless = std::uint64_t{1} << 40;
  const HttpTestServer::Reply endless_failure{.status = 500, .send_length = false, .zeros = kEndless};
  const HttpTestServer::Reply announced_failure{.status = 500, .zeros = kEndless};
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);
  auto c = config();
  c.check_limit = std::chrono::seconds(5);
  c.download_limit = std::chrono::seconds(5);
  const auto check = [&] {
    auto got = check_blocking(c);
    return got ? std::string("found") : got.error().message;
  };
  const auto download = [&] {
    auto got = download_blocking(c, **found, image_, {}, nullptr);
    return got ? std::string("downloaded") : got.error().message;
  };

  struct Case {
    std::string name;
    std::string path;
    HttpTestServer::Reply reply;
    std::function<std::string()> run;
    std::string outcome;
  };
  HttpTestServer::Reply redirect = endless_failure;
  redirect.status = 302;
  redirect.headers = {{"Location", server_.url("/build")}};
  const Case cases[] = {
      {"a feed's failure", "/desktop/stable/latest.json", endless_failure, check,
       "The update feed answered with status 500."},
      {"a build's failure", "/build", endless_failure, download,
       "Download request failed with status: 500"},
      {"a build's failure announced over the cap", "/build", announced_failure, download,
       "Download request failed with status: 500"},
      {"a build's redirect", "/moved", redirect, [&] {
         auto moved = **found;
         moved.url = server_.url("/moved");
         auto got = download_blocking(c, moved, image_, {}, nullptr);
         return got ? std::string("downloaded") : got.error().message;
       },
       "downloaded"},
  };
  for (const auto& one : cases) {
    publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
    server_.route(one.path, one.reply);
    EXPECT_EQ(one.run(), one.outcome) << one.name;
  }
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(UpdaterRoad, TheBuildKeepsTheFreeSpaceRuleOfItsFolder) {
  // 3 MiB, so the space is read again on the way; the disk is 100 GiB, which keeps 1 GiB free.
  new_build_ = std::string(3 << 20, 'b');
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kDisk = 100 * kGiB;
  struct Case {
    std::string name;
    std::vector<std::uint64_t> free;  // the folder's free space at each reading; the last stays
    bool send_length;
    std::optional<std::string> refusal;  // how the message starts; none: downloaded
    bool build_asked;
  };
  const std::string not_downloaded = "The update was not downloaded: it would have left too little";
  const Case cases[] = {
      {"roomy", {10 * kGiB}, true, std::nullopt, true},
      {"already short", {kGiB - 1}, true, not_downloaded, false},
      {"its length does not fit", {10 * kGiB, kGiB + (2 << 20)}, true, not_downloaded, true},
      {"filled while it comes", {10 * kGiB, 10 * kGiB, kGiB}, false,
       "The download was stopped: it would have left too little", true},
      {"unreadable", {}, true, std::nullopt, true},
  };
  for (const auto& one : cases) {
    publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
    server_.route("/build", {.body = new_build_, .send_length = one.send_length});
    auto found = check_blocking(config());
    ASSERT_TRUE(found && *found);
    const std::size_t asked_before = server_.requested().size();
    std::vector<std::filesystem::path> read_at;
    auto c = config();
    c.read_space = [&](const std::filesystem::path& at)
        -> std::expected<desktop::DiskSpace, std::string> {
      read_at.push_back(at);
      if (one.free.empty()) return std::unexpected("unreadable");
      const std::size_t i = std::min(read_at.size(), one.free.size()) - 1;
      return desktop::DiskSpace{.free = one.free[i], .total = kDisk};
    };
    auto build = download_blocking(c, **found, image_, {}, nullptr);
    EXPECT_EQ(server_.requested().size() > asked_before, one.build_asked) << one.name;
    for (const auto& at : read_at) EXPECT_EQ(at, image_.parent_path()) << one.name;
    if (!one.refusal) {
      ASSERT_TRUE(build) << one.name << ": " << build.error().message;
      build->reset();
    } else {
      ASSERT_FALSE(build) << one.name;
      EXPECT_EQ(build.error().kind, Kind::Io) << one.name;
      EXPECT_EQ(build.error().io_error, std::errc::no_space_on_device) << one.name;
      EXPECT_TRUE(build.error().message.starts_with(*one.refusal)) << build.error().message;
      EXPECT_NE(build.error().message.find(dir_.path().string()), std::string::npos);
    }
    EXPECT_TRUE(staged_files(dir_.path()).empty()) << one.name;
    EXPECT_EQ(testing::read_file(image_), old_build_);
  }
}

TEST_F(UpdaterRoad, TheRuntimeStoppingEndsAStalledDownloadWithoutAnyAbort) {
  publish("1.3.0", key_.sign(new_build_, "version:1.3.0"));
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);
  server_.route("/build",
                {.body = new_build_, .pause_after = 4, .pause = std::chrono::seconds(60)});
  auto c = config();
  c.stall_limit = std::chrono::seconds(60);
  auto runtime = std::make_unique<Runtime>(2);
  asio::co_spawn(runtime->executor(),
                 download_update(runtime->blocking_executor(), c, **found, image_, {}, nullptr),
                 asio::detached);
  ASSERT_TRUE(testing::eventually([&] { return !staged_files(dir_.path()).empty(); }))
      << "the download never began";
  // A shutdown that waited for the download would see it finish (the server goes on after 60 s).
  runtime->shutdown();
  EXPECT_TRUE(staged_files(dir_.path()).empty());
  EXPECT_EQ(testing::read_file(image_), old_build_);
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(UpdaterRoad, ALargeBuildNeverSitsInMemory) {
  // A build four times the memory it may take, as zeros without a length, made by the server on
  // the fly; signed from a sparse file. Larger only makes the test slower on a busy machine.
  constexpr std::uint64_t kMemoryBound = std::uint64_t{64} * 1024 * 1024;
  constexpr std::uint64_t kSize = 4 * kMemoryBound;
  const auto sparse = dir_ / "large-build";
  {
    std::ofstream out(sparse, std::ios::binary);
  }
  std::filesystem::resize_file(sparse, kSize);
  const std::string signature = key_.sign_file(sparse, "version:1.3.0");
  std::filesystem::remove(sparse);
  ASSERT_FALSE(signature.empty());
  server_.route("/desktop/stable/latest.json",
                {.body = feed("1.3.0", server_.url("/build"), signature)});
  server_.route("/build", {.send_length = false, .zeros = kSize});
  auto found = check_blocking(config());
  ASSERT_TRUE(found && *found);

  // Writing 5 to clear_refs resets the peak, so only this download counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = peak_rss();
  auto build = download_blocking(config(), **found, image_, {}, nullptr);
  const std::uint64_t after = peak_rss();
  ASSERT_TRUE(build) << build.error().message;
  EXPECT_EQ((*build)->size(), kSize);
  EXPECT_LT(after - before, kMemoryBound) << "before " << before << ", after " << after;
  build->reset();
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

}  // namespace
}  // namespace tessellon::updater

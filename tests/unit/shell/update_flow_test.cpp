// Update checks, downloads and installs through the shell, against a loopback feed with builds
// signed by the real `minisign`, a stand-in self-updating file and no windows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_test_server.hpp"
#include "minisign_fixture.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell/updates/app_download.hpp"
#include "shell/updates/download_progress.hpp"
#include "shell/updates/feed_address.hpp"
#include "shell/updates/update_notice_texts.hpp"
#include "shell/updates/updater_setup.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"
#include "updater/updater_key.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::MinisignKey;
using testing::TempDir;

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok() && other_.ok()) << "minisign could not make a key";
    std::filesystem::create_directories(resources_);
    testing::write_file(resources_ / updater::kUpdaterKeyFile, key_.public_line() + "\n");
    testing::write_file(image_, "old build");
    ::chmod(image_.c_str(), 0755);
    ::setenv("TESSELLON_DESKTOP_RESOURCES", resources_.c_str(), 1);
    ::setenv("TESSELLON_RELEASES_URL", server_.origin().c_str(), 1);
    ::setenv("APPIMAGE", image_.c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    make_shell(Settings{});
  }
  void TearDown() override {
    ::unsetenv("TESSELLON_DESKTOP_RESOURCES");
    ::unsetenv("TESSELLON_RELEASES_URL");
    ::unsetenv("APPIMAGE");
  }

  void make_shell(Settings settings) {
    auto file = std::make_unique<SettingsFile>(dir_ / "config" / "settings.json");
    AppHandle app{rt_.executor(),
                  rt_.blocking_executor(),
                  "1.2.4",
                  pages_,
                  {},
                  [this](std::filesystem::path program) {
                    std::lock_guard lock(mu_);
                    restarted_into_ = program;
                  }};
    shell_ = Shell::create(ShellInit{std::move(app),
                                     std::move(file),
                                     std::move(settings),
                                     usage_,
                                     {"tessellon-app://localhost"},
                                     std::nullopt});
    // Long enough that a busy machine never stalls a download a test does not mean to stall.
    lock_shell_state(*shell_)->update_timing.stall_limit = 30s;
  }

  void publish(const std::string& version, const std::string& build, const std::string& signature,
               HttpTestServer::Reply build_reply = {}) {
    nlohmann::json doc{
        {"version", version},
        {"notes", ""},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{updater::platform_key(), {{"url", server_.url("/build")}, {"signature", signature}}}}}};
    server_.route("/desktop/stable/latest.json", {.body = doc.dump()});
    build_reply.body = build;
    server_.route("/build", std::move(build_reply));
  }
  void publish_good(const std::string& version = "1.3.0") {
    publish(version, build_, key_.sign(build_, "version:" + version));
  }

  UpdateStatus check(UpdateCheckMode mode) {
    return testing::run_task(rt_, run_update_check(shell_, mode));
  }
  UpdateStatus status() { return update_status_snapshot(*shell_); }
  std::optional<Notice> notice() { return lock_shell_state(*shell_)->current_notice; }
  std::size_t feed_requests() {
    std::size_t n = 0;
    for (const auto& path : server_.requested()) n += path == "/desktop/stable/latest.json";
    return n;
  }
  std::vector<std::string> recorded_events() {
    std::vector<std::string> names;
    for (const auto& event : usage_->queued_events()) names.push_back(event.name);
    return names;
  }

  TempDir dir_;
  std::filesystem::path resources_ = dir_ / "resources";
  std::filesystem::path image_ = dir_ / "Tessellon.AppImage";
  MinisignKey key_{dir_.path(), "good"};
  MinisignKey other_{dir_.path(), "other"};
  std::string build_ = "#!/bin/sh\necho new build\n";
  HttpTestServer server_;
  Runtime rt_{2};
  std::shared_ptr<testing::FakePageSink> pages_ = std::make_shared<testing::FakePageSink>();
  std::shared_ptr<telemetry::UsageTracker> usage_ = std::make_shared<telemetry::UsageTracker>(true);
  ShellRef shell_;
  std::mutex mu_;
  std::optional<std::filesystem::path> restarted_into_;
};

TEST_F(UpdateFlow, WithoutAKeyTheBuildCannotUpdateItself) {
  // With a key the app starts up to date; without a usable one it never claims so.
  EXPECT_EQ(start_update_status(), UpdateStatus(update_status::UpToDate{}));
  for (std::string text : {"", "TODO: put the release key here", "RWQnot-a-key"}) {
    testing::write_file(resources_ / updater::kUpdaterKeyFile, text);
    EXPECT_EQ(start_update_status(), UpdateStatus(update_status::NotConfigured{})) << text;
    EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::NotConfigured{})) << text;
    EXPECT_EQ(notice(), not_configured_notice());
  }
  std::filesystem::remove(resources_ / updater::kUpdaterKeyFile);
  EXPECT_EQ(start_update_status(), UpdateStatus(update_status::NotConfigured{}));
  EXPECT_EQ(feed_requests(), 0u);
}

TEST_F(UpdateFlow, AUserCheckDownloadsWhatItFindsAndTheRestartInstallsIt) {
  publish_good();
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));
  EXPECT_EQ(notice(), ready_notice("1.3.0"));
  {
    auto model = lock_shell_state(*shell_);
    ASSERT_TRUE(model->downloaded_update);
    ASSERT_TRUE(model->downloaded_update->build);
    EXPECT_EQ(testing::read_file(model->downloaded_update->build->path()), build_);
    EXPECT_FALSE(model->update_working);
  }
  EXPECT_FALSE(shell_->update_check_gate.is_taken());
  // The settings page heard of the download and of its end.
  bool told_settings = false;
  for (const auto& sent : pages_->sent()) told_settings |= sent.label == "settings";
  EXPECT_TRUE(told_settings);

  testing::run_task(rt_, hold_or_restart_task(shell_));
  EXPECT_EQ(testing::read_file(image_), build_);
  std::lock_guard lock(mu_);
  EXPECT_EQ(restarted_into_, std::filesystem::canonical(image_));
  EXPECT_FALSE(lock_shell_state(*shell_)->downloaded_update);
}

TEST_F(UpdateFlow, AnAutomaticCheckOffersAndADownloadTakesTheOfferWithoutTheFeed) {
  Settings manual;
  manual.auto_download_updates = false;
  make_shell(manual);
  publish_good();
  EXPECT_EQ(check(UpdateCheckMode::Automatic), UpdateStatus(update_status::Available{"1.3.0"}));
  EXPECT_EQ(notice(), available_notice("1.3.0"));
  EXPECT_EQ(feed_requests(), 1u);
  // A second automatic check is not due yet.
  EXPECT_EQ(check(UpdateCheckMode::Automatic), UpdateStatus(update_status::Available{"1.3.0"}));
  EXPECT_EQ(feed_requests(), 1u);

  EXPECT_EQ(check(UpdateCheckMode::Download), UpdateStatus(update_status::Ready{"1.3.0"}));
  // The tool half found no tool; the app half asked the feed only for the user's check itself.
  EXPECT_EQ(feed_requests(), 1u);
}

TEST_F(UpdateFlow, ARefusedBuildIsNeverKeptAndCanBeTriedAgain) {
  publish("1.3.0", build_, other_.sign(build_, "version:1.3.0"));
  const UpdateStatus failed = check(UpdateCheckMode::Check);
  const auto* f = std::get_if<update_status::DownloadFailed>(&failed);
  ASSERT_TRUE(f) << update_status_text(failed);
  EXPECT_EQ(f->version, "1.3.0");
  EXPECT_EQ(f->message, "The update was signed with another key than this app's.");
  EXPECT_EQ(notice(), download_failed_notice("1.3.0", f->message));
  {
    auto model = lock_shell_state(*shell_);
    EXPECT_FALSE(model->downloaded_update);
    ASSERT_TRUE(model->available_update);
    EXPECT_EQ(model->available_update->update.version, "1.3.0");
  }
  EXPECT_EQ(recorded_events(), std::vector<std::string>{"update.failed"});
  EXPECT_EQ(testing::read_file(image_), "old build");

  // "Try again" downloads the offered build again without asking the feed.
  publish_good();
  const std::size_t asked = feed_requests();
  EXPECT_TRUE(
      std::holds_alternative<update_status::DownloadFailed>(check(UpdateCheckMode::Download)));
  EXPECT_EQ(feed_requests(), asked);
  // A new check finds the build signed properly now.
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));
}

TEST_F(UpdateFlow, UserChecksEndWithTheirNotice) {
  EXPECT_EQ(check(UpdateCheckMode::Check),
            UpdateStatus(update_status::Failed{"The update feed answered with status 404."}));
  EXPECT_EQ(notice(), check_failed_notice("The update feed answered with status 404."));

  publish_good("1.2.4");
  const UpdateStatus ended = check(UpdateCheckMode::Check);
  EXPECT_EQ(ended, UpdateStatus(update_status::UpToDate{}));
  EXPECT_EQ(notice(), up_to_date_notice("1.2.4"));
  EXPECT_EQ(check_end_text(*shell_, ended), "UpToDate");
}

TEST_F(UpdateFlow, ADownloadStallsOnlyWhenNoDataComesForTheWholeLimit) {
  lock_shell_state(*shell_)->update_timing.stall_limit = 1s;
  HttpTestServer::Reply slow;
  slow.pause_after = 4;
  slow.pause = 100ms;  // well under the limit: goes on
  publish("1.3.0", build_, key_.sign(build_, "version:1.3.0"), slow);
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));

  lock_shell_state(*shell_)->downloaded_update.reset();
  lock_shell_state(*shell_)->update_status = update_status::UpToDate{};
  HttpTestServer::Reply stalled;
  stalled.pause_after = 4;
  stalled.pause = 20s;
  publish("1.3.0", build_, key_.sign(build_, "version:1.3.0"), stalled);
  // It gave up at its limit, not when the server went on: then it would have finished.
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::DownloadFailed{
                                               "1.3.0", std::string(updater::kDownloadStalledText)}));
}

TEST_F(UpdateFlow, ProgressPublishesWholePercents) {
  HttpTestServer::Reply halves;
  halves.pause_after = build_.size() / 2;
  halves.pause = 50ms;
  publish("1.3.0", build_, key_.sign(build_, "version:1.3.0"), halves);
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));
  std::vector<int> percents;
  for (const auto& sent : pages_->sent()) {
    if (sent.label != "settings") continue;
    auto state = nlohmann::json::parse(sent.payload);
    const auto& updates = state["view"]["settings"]["updates"]["status"];
    if (updates["state"] == "downloading") percents.push_back(updates["percent"].get<int>());
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(UpdateFlow, AFailedInstallSaysSoWithoutCallingItAFailedDownload) {
  publish_good();
  ASSERT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));
  std::filesystem::path staged;
  {
    auto model = lock_shell_state(*shell_);
    ASSERT_TRUE(model->downloaded_update && model->downloaded_update->build);
    staged = model->downloaded_update->build->path();
  }
  // The app's file turned into a folder meanwhile: the install cannot replace it.
  std::filesystem::remove(image_);
  std::filesystem::create_directory(image_);
  testing::LogCapture log;
  EXPECT_FALSE(testing::run_task(rt_, install_update_and_restart(shell_)));

  EXPECT_EQ(status(), UpdateStatus(update_status::Ready{"1.3.0"}));
  const auto shown = notice();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Update not installed");
  EXPECT_TRUE(shown->body && shown->body->starts_with("Tessellon 1.3.0 couldn’t be installed: "))
      << shown->body.value_or("");
  EXPECT_EQ(shown->body->find("downloaded"), std::string::npos);
  EXPECT_TRUE(log.contains("error: could not install Tessellon 1.3.0: Could not replace " +
                           image_.string() + ": Invalid argument"))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(recorded_events(), std::vector<std::string>{"update.failed"});
  {
    auto model = lock_shell_state(*shell_);
    EXPECT_FALSE(model->downloaded_update);
  }
  EXPECT_FALSE(std::filesystem::exists(staged)) << "the build's file went with it";
  std::lock_guard lock(mu_);
  EXPECT_FALSE(restarted_into_);
}

TEST_F(UpdateFlow, WithAKeyButNoAppImageNothingIsAskedOrDownloaded) {
  ::unsetenv("APPIMAGE");
  publish_good();
  EXPECT_EQ(start_update_status(), UpdateStatus(update_status::NotConfigured{}));
  for (const auto mode : {UpdateCheckMode::Check, UpdateCheckMode::Download,
                          UpdateCheckMode::Automatic, UpdateCheckMode::Download}) {
    EXPECT_EQ(check(mode), UpdateStatus(update_status::NotConfigured{}));
  }
  EXPECT_EQ(notice(), not_configured_notice());
  EXPECT_TRUE(server_.requested().empty()) << ::testing::PrintToString(server_.requested());
  EXPECT_TRUE(recorded_events().empty());
  EXPECT_FALSE(shell_->update_check_gate.is_taken());
}

// Whether libcurl is mapped into this process.
bool curl_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libcurl.so") != std::string::npos) return true;
  }
  return false;
}

TEST_F(UpdateFlow, LibcurlIsLoadedOnlyWhenAnUpdateCanHappenAndAMissingOneIsNamed) {
  // Each part runs in a fresh process of its own: another test here may have loaded libcurl.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("APPIMAGE");
        ::setenv("TESSELLON_RELEASES_URL", "https://releases.example", 1);
        const bool before = curl_loaded();
        const UpdateStatus status = check(UpdateCheckMode::Check);
        std::cerr << "loaded before: " << before << ", status: " << update_status_text(status)
                  << ", loaded after: " << curl_loaded() << "\n";
        std::exit(!before && status == UpdateStatus(update_status::NotConfigured{}) &&
                          !curl_loaded()
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // A libcurl that cannot be loaded is named as such, not as a fault of the address.
  TempDir libraries;
  testing::write_file(libraries / "libcurl.so.4", "");
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = old_path ? old_path : "";
  ::setenv("LD_LIBRARY_PATH", libraries.path().c_str(), 1);
  EXPECT_EXIT(
      {
        const auto base = feed_base("https://releases.example");
        const UpdateStatus status = check(UpdateCheckMode::Check);
        const auto* failed = std::get_if<update_status::Failed>(&status);
        std::cerr << "warning: " << base.warning.value_or("none")
                  << "; status: " << update_status_text(status) << "\n";
        std::exit(base.warning &&
                          base.warning->starts_with(
                              "TESSELLON_RELEASES_URL could not be checked: Could not load "
                              "libcurl.so.4") &&
                          failed && failed->message.starts_with("Could not load libcurl.so.4")
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (old_path) {
    ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
}

TEST_F(UpdateFlow, ALatePercentNeverOverwritesAFailedDownload) {
  // Half the build, a pause just past the stall limit, then the rest: the rest comes after the
  // download has given up and must not bring back "downloading".
  lock_shell_state(*shell_)->update_timing.stall_limit = 300ms;
  HttpTestServer::Reply late;
  late.pause_after = build_.size() / 2;
  late.pause = 450ms;
  publish("1.3.0", build_, key_.sign(build_, "version:1.3.0"), late);
  const UpdateStatus failed =
      update_status::DownloadFailed{"1.3.0", std::string(updater::kDownloadStalledText)};
  EXPECT_EQ(check(UpdateCheckMode::Check), failed);
  std::this_thread::sleep_for(600ms);  // the rest has been sent by now
  EXPECT_EQ(status(), failed);
  // The next check is not turned away as if a download still ran.
  publish_good();
  EXPECT_EQ(check(UpdateCheckMode::Check), UpdateStatus(update_status::Ready{"1.3.0"}));
}

TEST_F(UpdateFlow, ARunGivesItsPermitBackTogetherWithItsFlags) {
  // Whoever holds "shell state" sees either a run (update_working and the gate taken) or none
  // (both clear), never a run that has ended with its permit still out: a user request in that
  // gap would be left set with no run to act on it.
  std::atomic<bool> stop{false};
  std::atomic<int> gaps{0};
  std::thread observer([&] {
    while (!stop) {
      {
        auto model = lock_shell_state(*shell_);
        if (model->update_working != shell_->update_check_gate.is_taken()) ++gaps;
      }
      // A mutex hands itself to no one in particular: taking it again at once would keep the
      // runs waiting for it on a busy machine. Blocked on it, the observer still gets it the
      // moment a run lets go, which is where a gap would show.
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    lock_shell_state(*shell_)->last_update_check.reset();
    check(UpdateCheckMode::Automatic);
  }
  stop = true;
  observer.join();
  EXPECT_EQ(gaps, 0);
  EXPECT_FALSE(lock_shell_state(*shell_)->user_update_request);
}

TEST_F(UpdateFlow, QuittingEndsARunningDownloadAtOnceAndQuietly) {
  HttpTestServer::Reply stalled;
  stalled.pause_after = 4;
  stalled.pause = 20s;
  publish("1.3.0", build_, key_.sign(build_, "version:1.3.0"), stalled);
  lock_shell_state(*shell_)->update_timing.stall_limit = 60s;
  auto running = asio::co_spawn(task_strand(rt_.executor()),
                                run_update_check(shell_, UpdateCheckMode::Check), asio::use_future);
  ASSERT_TRUE(testing::eventually(
      [&] { return std::holds_alternative<update_status::Downloading>(status()); }));
  std::this_thread::sleep_for(200ms);
  shell_->update_transfers->abort();
  // Left alone, the download would go on once the server does (20 s) and end installed.
  const UpdateStatus ended = running.get();
  // Its log line says the quit cut it short, no outcome.
  EXPECT_EQ(check_end_text(*shell_, ended), "cut short by the quit");
  EXPECT_TRUE(recorded_events().empty()) << "a quit is no failed update";
  EXPECT_EQ(testing::read_file(image_), "old build");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos);
  }
}

TEST_F(UpdateFlow, UpdateAppEndsWithAnErrorUnlessItRestarts) {
  auto page_error = [&]() -> std::optional<std::string> {
    auto model = lock_shell_state(*shell_);
    const auto* page = std::get_if<view::UpdateRequired>(&model->main_view);
    if (!page || page->working) return std::nullopt;
    return page->error;
  };
  publish_good("1.2.4");
  testing::run_task(rt_, update_app(shell_));
  EXPECT_EQ(page_error(), "No newer app is available yet. Download the latest from tessellon.dev.");

  std::filesystem::remove(resources_ / updater::kUpdaterKeyFile);
  testing::run_task(rt_, update_app(shell_));
  EXPECT_EQ(page_error(),
            "This build can’t update itself. Download the latest from tessellon.dev.");

  testing::write_file(resources_ / updater::kUpdaterKeyFile, key_.public_line());
  publish_good();
  testing::run_task(rt_, update_app(shell_));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(restarted_into_);
}

// The start's sweep of the app's folder runs where it is sent, never on the caller's thread, and
// spares a build this run is already writing there.
TEST(LeftoverUpdateFiles, TheSweepRunsOnTheBlockingExecutorAndSparesFilesOfThisRun) {
  TempDir dir;
  const auto image = dir / "Tessellon.AppImage";
  testing::write_file(image, "build");
  testing::ScopedEnv appimage("APPIMAGE", image.c_str());
  const auto old = dir / ".Tessellon.AppImage.update-Ab12Cd";
  testing::write_file(old, "half a build");
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - 1h);
  asio::io_context blocking;
  remove_leftover_update_files(blocking.get_executor());
  EXPECT_TRUE(std::filesystem::exists(old));
  const auto ours = dir / ".Tessellon.AppImage.update-Zz99zz";
  testing::write_file(ours, "this run's build");
  blocking.run();
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(ours));
}

}  // namespace
}  // namespace tessellon::shell

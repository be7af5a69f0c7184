/*
 * Calls the shell's free functions for finding the tool, timing update checks and naming folders
 * and pages, and compares the answers with fixed values. The tool tests steer the lookup through
 * scoped environment variables, so blocks and declaration order decide which value is in force.
 * Tests that need shell state build a ShellHarness and write to its model or nav lock before
 * asking again. Coroutines are driven to their end on a Runtime with run_task.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/boot/health_probe.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/boot_peer.hpp"
#include "shell/navigation/connections_peer.hpp"
#include "shell/navigation/folders_peer.hpp"
#include "shell/navigation/updates_peer.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using testing::ShellHarness;

// Sets an environment variable for one test and puts the old value back.

TEST(BootServices, CompareVersionsIsStrictlyNewerAndNeverFails) {
  EXPECT_TRUE(compare_versions("1.2.4", "1.2.3"));
  // A release outranks its own pre-release, as in semantic versioning.
  EXPECT_TRUE(compare_versions("1.0.0", "1.0.0-rc.1"));
  EXPECT_FALSE(compare_versions("1.2.3", "1.2.3"));
  EXPECT_FALSE(compare_versions("1.2.4", "1.3.0"));
  EXPECT_FALSE(compare_versions("1.2.4", ""));
  // The leading "v" is not accepted as part of a version, so the answer is false although 2.0.0
  // would be newer.
  EXPECT_FALSE(compare_versions("v2.0.0", "1.0.0"));
}

TEST(BootServices, UpdateCheckIsDueAfter900Seconds) {
  const WallTime now = std::chrono::system_clock::now();
  // With no earlier check on record, one is due at once.
  EXPECT_TRUE(update_check_due(std::nullopt, now));
  // The limit is inclusive: 899 s is too soon, exactly 900 s is due.
  EXPECT_FALSE(update_check_due(now - 899s, now));
  EXPECT_TRUE(update_check_due(now - 900s, now));
  EXPECT_TRUE(update_check_due(now + 1s, now));  // the clock went back
}

TEST(BootServices, ToolOverrideFromTheEnvironment) {
  {
    // Runs of spaces count as one separator: the first word becomes the program, the other two its
    // arguments.
    testing::ScopedEnv cli("TESSELLON_DESKTOP_CLI", "  node  /src/cli.js --dev ");
    auto tool = tool_from_env_override();
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, (cli::CliTool{"node", {"/src/cli.js", "--dev"}, std::nullopt, std::nullopt}));
  }
  {
    testing::ScopedEnv cli("TESSELLON_DESKTOP_CLI", " \t ");
    EXPECT_FALSE(tool_from_env_override());
  }
  {
    testing::ScopedEnv cli("TESSELLON_DESKTOP_CLI", nullptr);
    EXPECT_FALSE(tool_from_env_override());
  }
  {
    // Not text: ignored like an unset variable.
    testing::ScopedEnv cli("TESSELLON_DESKTOP_CLI", "/opt/t\xffool --dev");
    // The hex escape ends at the "o", so the byte is 0xff, which never occurs in valid UTF-8.
    EXPECT_FALSE(tool_from_env_override());
  }
}

TEST(BootServices, ToolHomeAndManagedInstall) {
  {
    testing::ScopedEnv home("TESSELLON_HOME", "/opt/th");
    EXPECT_EQ(managed_tool_path(), std::filesystem::path("/opt/th/current/tessellon"));
  }
  {
    testing::ScopedEnv empty("TESSELLON_HOME", "");
    testing::ScopedEnv user("HOME", "/home/ada");
    EXPECT_EQ(tool_home_dir(), std::filesystem::path("/home/ada/.tessellon"));
  }
  // Stays in force to the end of the test, so everything below depends on HOME alone.
  testing::ScopedEnv no_override("TESSELLON_HOME", nullptr);
  {
    testing::ScopedEnv user("HOME", "/home/ada");
    EXPECT_EQ(tool_home_dir(), std::filesystem::path("/home/ada/.tessellon"));
  }
  testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_FALSE(tool_home_dir());
  // The managed path is built from the tool home, so without a home there is none either.
  EXPECT_FALSE(managed_tool_path());
}

TEST(BootServices, SeedManifest) {
  testing::TempDir dir;
  EXPECT_FALSE(read_seed_manifest(dir.path()));
  std::filesystem::create_directories(dir / "cli");
  testing::write_file(dir / "cli" / "tessellon", "");
  // The executable is in place for all three texts, so only the version can be the cause: a
  // number, none at all, and the incomplete "v1".
  for (const char* text : {R"({"version": 7})", R"({})", R"({"version": "v1"})"}) {
    testing::write_file(dir / "cli" / "seed.json", text);
    EXPECT_FALSE(read_seed_manifest(dir.path())) << text;
  }
  std::filesystem::remove(dir / "cli" / "tessellon");
  // The spaces around the version are trimmed and the unknown key is ignored, as the read further
  // down shows.
  testing::write_file(dir / "cli" / "seed.json", R"({"version": " 0.9.0 ", "extra": true})");
  EXPECT_FALSE(read_seed_manifest(dir.path()));  // no executable beside it
  testing::write_file(dir / "cli" / "tessellon", "");
  auto seed = read_seed_manifest(dir.path());
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->version, "0.9.0");
  EXPECT_EQ(seed->program, dir / "cli" / "tessellon");
}

TEST(BootServices, LeastAnswersReportNoSuccess) {
  ShellHarness h;
  Runtime rt(2);
  // Nothing has located a tool in this harness, so the service cannot start and the error arrives
  // as a value.
  auto started = run_task(rt, ensure_local_service(h.shell));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, kToolNotReady);
  EXPECT_FALSE(run_task(rt, probe_health("http://127.0.0.1:1", 100ms)));

}

TEST(AccountServices, FolderDisplayName) {
  EXPECT_EQ(folder_display_name("/home/ada/site"), "site");
  EXPECT_EQ(folder_display_name("/home/ada/site/"), "site");
  EXPECT_EQ(folder_display_name("site"), "site");
  EXPECT_EQ(folder_display_name("/"), "/");
  // A path whose last part is no real name is shown whole.
  EXPECT_EQ(folder_display_name("/home/.."), "/home/..");
}

TEST(AccountServices, ActiveConnectionAndMainPageKind) {
  ShellHarness h;
  EXPECT_FALSE(active_connection_id(*h.shell));
  lock_shell_state(*h.shell)->connecting_id = "c2";
  EXPECT_EQ(active_connection_id(*h.shell), "c2");
  // connecting_id is still "c2" here: an established connection wins over one being made.
  lock_shell_state(*h.shell)->remote_connection = RemoteConnection{"c1"};
  EXPECT_EQ(active_connection_id(*h.shell), "c1");

  EXPECT_EQ(main_page_kind(*h.shell), 255);
  h.shell->nav.write()->main_page = PageKind::LocalWorkbench;
  h.shell->nav.write()->page_key = std::string(32, 'a');
  EXPECT_EQ(main_page_kind(*h.shell), 1);
  // main_page still says LocalWorkbench, so the key alone turns the answer from 1 back to 255.
  h.shell->nav.write()->page_key = NotWorkbenchPage{};
  EXPECT_EQ(main_page_kind(*h.shell), 255);
}

TEST(AccountServices, SignInRemembersWhatTryAgainRepeats) {
  ShellHarness h;
  Runtime rt(2);
  // The sign-in has no tool to run, yet its request is remembered; where it was started from is
  // not part of it.
  run_task(rt, run_sign_in(h.shell, "org_1", LoginScreen::Join, SignInVia::AppMenu));
  EXPECT_EQ(lock_shell_state(*h.shell)->last_sign_in_request,
            (SignInRequest{"org_1", LoginScreen::Join}));
}

}  // namespace
}  // namespace tessellon::shell

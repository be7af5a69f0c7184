#include "cli/login_path.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(LoginPath, ProbeCommandFollowsTheShell) {
  EXPECT_EQ(path_probe_command("/usr/bin/fish"),
            "printf '__TESSELLON_PATH__%s__TESSELLON_PATH__' (string join : $PATH)");
  EXPECT_EQ(path_probe_command("/bin/bash"),
            "printf '__TESSELLON_PATH__%s__TESSELLON_PATH__' \"$PATH\"");
}

TEST(LoginPath, ExtractsTheTextBetweenTheFirstTwoMarkers) {
  struct Case {
    std::string output;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases{
      {"hello\n__TESSELLON_PATH__/a:/b__TESSELLON_PATH__ bye", "/a:/b"},
      {"__TESSELLON_PATH__  /a  __TESSELLON_PATH____TESSELLON_PATH__x", "/a"},
      {"__TESSELLON_PATH__   __TESSELLON_PATH__", std::nullopt},
      {"__TESSELLON_PATH__/a", std::nullopt},
      {"no markers", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_login_path(c.output), c.path) << c.output;
}

TEST(LoginPath, MergesTheAppsMissingEntriesAfterTheLoginOnes) {
  EXPECT_EQ(merge_login_path("/home/u/.local/bin:/usr/bin", "/usr/bin/:/bin"),
            "/home/u/.local/bin:/usr/bin:/bin");
  EXPECT_EQ(merge_login_path("/a::/b", "/b//:/c:/c"), "/a::/b:/c");
  EXPECT_EQ(merge_login_path("/a", std::nullopt), "/a");
  EXPECT_TRUE(same_path_entry("/usr//bin/", "/usr/bin"));
  EXPECT_FALSE(same_path_entry("usr/bin", "/usr/bin"));
}

class LoginShellProbe : public ::testing::Test {
 protected:
  std::optional<std::string> probe(const std::string& shell, std::chrono::milliseconds limit = 5s) {
    return run_task(rt_, probe_login_path(std::string(TESSELLON_FIXTURES_DIR) + "/shells/" + shell,
                                          "/usr/bin/:/bin", limit));
  }
  void SetUp() override { ::setenv("STUB_LOGIN_PATH", "/home/u/.local/bin:/usr/bin", 1); }
  void TearDown() override {
    ::unsetenv("STUB_LOGIN_PATH");
    ::unsetenv("STUB_PID_FILE");
  }
  Runtime rt_{2};
};

TEST_F(LoginShellProbe, ReadsThePathThroughProfileNoiseAndBothForms) {
  EXPECT_EQ(probe("posix-sh"), "/home/u/.local/bin:/usr/bin:/bin");
  EXPECT_EQ(probe("stub-fish"), "/home/u/.local/bin:/usr/bin:/bin");
  EXPECT_EQ(probe("fail-sh"), "/home/u/.local/bin:/usr/bin:/bin");
  EXPECT_EQ(probe("spaces-sh"), std::nullopt);
  EXPECT_EQ(run_task(rt_, probe_login_path("/nonexistent/shell", "/bin")), std::nullopt);
}

TEST_F(LoginShellProbe, StopsReadingAtTheClosingMarker) {
  // A read to the end of the output would last to the probe's limit, past which it gives none.
  EXPECT_EQ(probe("never-close-sh"), "/home/u/.local/bin:/usr/bin:/bin");
}

TEST_F(LoginShellProbe, AHangingShellAndWhatItStartedAreKilledAtTheLimit) {
  testing::TempDir dir;
  const auto pid_file = dir / "pid";
  ::setenv("STUB_PID_FILE", pid_file.c_str(), 1);
  EXPECT_EQ(probe("hang-sh", 1s), std::nullopt);
  const pid_t grandchild = std::atoi(testing::read_file(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::detached_process_ended(grandchild));
}

}  // namespace
}  // namespace tessellon::cli

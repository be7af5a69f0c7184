// The entry point of the window tests: they need a display, and report "skipped" (77) without one;
// listing the cases (as CTest does at build time) needs none. What GTK and WebKit keep for the
// user (recent files, web data, caches) goes to a folder of the run's own in TMPDIR unless the
// test names one, so no run writes into the user's home.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessellon-window-tests-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path own = pattern;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, (own / name).c_str(), 0);
  }
  int status = 77;
  if (gtk_init_check(&argc, &argv)) {
    status = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "no display: the window tests need one (run them under xvfb-run)\n");
  }
  std::error_code ignored;
  std::filesystem::remove_all(own, ignored);
  return status;
}

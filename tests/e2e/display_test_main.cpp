// The entry point of the window tests: they need a display, and report "skipped" (77) without one.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the window tests need one (run them under xvfb-run)\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}

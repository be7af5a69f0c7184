/*
 * Runs the linked GoogleTest cases.
 */
#include <gtest/gtest.h>

#include "runtime/child_process.hpp"

int main(int argc, char** argv) {
  // Without this, writing to a closed pipe could end the run.
  tessellon::process::ignore_sigpipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

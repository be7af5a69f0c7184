/*
 * Passes the command line to the application and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return tessellon::app::run(argc, argv);
}

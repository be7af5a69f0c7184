#pragma once

namespace tessellon::app {

// Starts the app and runs its event loop; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace tessellon::app

#pragma once
// SIGINT (Ctrl+C in a terminal), SIGTERM (the desktop session ending) and SIGHUP (the terminal
// gone) end the app the way Quit does, so its exit work runs. Once the app is ending, another
// of them ends the process at once. One the process was started with ignored stays ignored for
// its whole life.

#include <functional>

namespace tessellon::app {

// Main thread, before the main loop runs. `quit` runs once, on the main thread, with the signal.
void route_exit_signals(std::function<void(int signal)> quit);

// From here on the signals routed take their default action again (they end the process at
// once). Called when the first one arrives and when the exit work starts; main thread.
void release_exit_signals();

}  // namespace tessellon::app

#include "app/exit_signals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <array>
#include <utility>

#include "runtime/c_edge.hpp"

namespace tessellon::app {
namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// GLib's signal sources wake the main loop; the loop runs the callback.
struct Routing {
  std::function<void(int)> quit;
  std::array<guint, kSignals.size()> sources{};
  std::array<int, kSignals.size()> numbers{};  // the signals routed; 0 for one left ignored
};

bool inherited_ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

Routing& routing() {
  // Lives as long as the process: a signal may come at any moment of its life.
  static Routing instance;
  return instance;
}

gboolean on_signal(gpointer data) {
  const int signal = *static_cast<int*>(data);
  release_exit_signals();
  if (auto quit = std::exchange(routing().quit, nullptr)) {
    guard_c_edge("ending on a signal", [&] { quit(signal); });
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void route_exit_signals(std::function<void(int)> quit) {
  Routing& r = routing();
  r.quit = std::move(quit);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    // Ignored by whoever started the app (a script's background command starts with SIGINT
    // ignored): it stays ignored, so a Ctrl+C meant for another program leaves the app alone.
    if (inherited_ignored(kSignals[i])) continue;
    r.numbers[i] = kSignals[i];
    r.sources[i] = g_unix_signal_add(kSignals[i], on_signal, &r.numbers[i]);
  }
}

void release_exit_signals() {
  // The exit work blocks the main loop, where the sources are dispatched: a signal caught by
  // them then would wait for the end of that work instead of ending the process.
  Routing& r = routing();
  for (guint& source : r.sources) {
    if (source != 0) g_source_remove(std::exchange(source, 0));
  }
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (r.numbers[i] == 0) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace tessellon::app

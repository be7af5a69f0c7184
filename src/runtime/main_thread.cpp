/*
 * Holds the target context and the closed flag that the hop to the main thread shares, and posts
 * work that nobody waits for.
 */
#include "runtime/main_thread.hpp"

#include <atomic>

#include "runtime/c_edge.hpp"

namespace tessellon {
namespace {
std::atomic<GMainContext*> g_context{nullptr};
std::atomic<bool> g_closed{false};
}  // namespace

void set_main_context(GMainContext* context) {
  // Stored before the flag opens, so a thread that sees the hop open also finds the new context.
  g_context.store(context);
  g_closed.store(false);
}

void close_main_thread() {
  g_closed.store(true);
}

bool main_thread_closed() {
  return g_closed.load();
}

GMainContext* main_context() {
  GMainContext* c = g_context.load();
  return c ? c : g_main_context_default();
}

void post_to_main(std::function<void()> work) {
  if (main_thread_closed()) return;
  // On the heap because GLib carries one pointer; the destroy callback frees it whether or not the
  // work ran.
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      main_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Checked again because the hop may have closed while this job was queued.
        if (main_thread_closed()) return G_SOURCE_REMOVE;
        guard_c_edge("work handed to the main thread",
                     [data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tessellon

#include "runtime/main_thread.hpp"

#include <atomic>

namespace tessellon {
namespace {
std::atomic<GMainContext*> g_context{nullptr};
}

void set_main_context(GMainContext* context) {
  g_context.store(context);
}

GMainContext* main_context() {
  GMainContext* c = g_context.load();
  return c ? c : g_main_context_default();
}

void post_to_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      main_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tessellon

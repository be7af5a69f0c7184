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

}  // namespace tessellon

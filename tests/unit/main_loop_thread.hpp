#pragma once
// A plain GLib main loop on a thread of its own stands in for the GTK main thread: `on_main`
// hands its work to it while it lives.

#include <glib.h>

#include <future>
#include <thread>
#include <utility>

#include "runtime/main_thread.hpp"

namespace tessellon::testing {

class MainLoopThread {
 public:
  MainLoopThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      main_thread_ = std::this_thread::get_id();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
    set_main_context(context_);
  }
  ~MainLoopThread() {
    quit();
    set_main_context(nullptr);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  std::thread::id id() const { return main_thread_; }

  // Ends the loop as the app's loop ends: its context stays the hop's, owned by nobody.
  void quit() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Keeps the loop busy until `released` is ready, as a slow main thread would.
  void hold_until(std::shared_future<void> released) {
    auto* held = new std::shared_future<void>(std::move(released));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<std::shared_future<void>*>(data)->wait();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_future<void>*>(data); });
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::thread::id main_thread_;
};

}  // namespace tessellon::testing

#pragma once
// The hop to the main (GTK) thread. `co_await on_main(fn)` runs `fn` on the thread that owns the
// main GLib context and resumes the task with its result; an exception from `fn` is rethrown in
// the task. Tests run a plain GLib main loop on a thread of their own and point the hop at it.

#include <glib.h>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/asio.hpp"

namespace tessellon {

// The context `on_main` hands work to; the default GLib context unless set. Setting one opens
// the hop again after `close_main_thread`.
void set_main_context(GMainContext* context);
GMainContext* main_context();

// Called once the main loop is done (the exit work ran and the runtime stopped): from then on
// nothing runs through the hop, also what was queued before. Without this, GLib would run work
// handed over after the loop let go of its context at once on the calling thread.
void close_main_thread();
bool main_thread_closed();

// Runs `work` on the main thread without waiting for it: at once when called there (and the
// context is free), else queued behind what is already queued. Dropped once the main thread is
// closed. An exception from `work` is logged; it never reaches GLib.
void post_to_main(std::function<void()> work);

class MainLoopGone : public std::runtime_error {
 public:
  MainLoopGone() : std::runtime_error("the main loop has stopped") {}
};

namespace detail {

template <class F, class Handler>
struct MainCall {
  using R = std::invoke_result_t<F&>;
  // Released on the main thread right after it ran, before the waiting task goes on: what the
  // work holds (a page's reply) is let go there, and only once.
  std::optional<F> fn;
  std::optional<Handler> handler;

  void complete_with(std::exception_ptr error) {
    auto h = std::move(*handler);
    handler.reset();
    if constexpr (std::is_void_v<R>) {
      asio::post(asio::append(std::move(h), error));
    } else {
      asio::post(asio::append(std::move(h), error, R{}));
    }
  }

  static gboolean run(gpointer data) {
    auto* call = static_cast<MainCall*>(data);
    if (main_thread_closed()) {
      call->complete_with(std::make_exception_ptr(MainLoopGone()));
      return G_SOURCE_REMOVE;
    }
    auto h = std::move(*call->handler);
    call->handler.reset();
    if constexpr (std::is_void_v<R>) {
      std::exception_ptr error;
      try {
        (*call->fn)();
      } catch (...) {
        error = std::current_exception();
      }
      call->fn.reset();
      asio::post(asio::append(std::move(h), error));
    } else {
      std::exception_ptr error;
      std::optional<R> result;
      try {
        result.emplace((*call->fn)());
      } catch (...) {
        error = std::current_exception();
      }
      call->fn.reset();
      if (error) {
        asio::post(asio::append(std::move(h), error, R{}));
      } else {
        asio::post(asio::append(std::move(h), error, std::move(*result)));
      }
    }
    return G_SOURCE_REMOVE;
  }

  // The source went away without running (the loop's context was destroyed).
  static void destroy(gpointer data) {
    auto* call = static_cast<MainCall*>(data);
    if (call->handler) call->complete_with(std::make_exception_ptr(MainLoopGone()));
    delete call;
  }
};

template <class R>
struct MainSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct MainSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> on_main(F fn) {
  using R = std::invoke_result_t<F&>;
  static_assert(std::is_void_v<R> || std::is_default_constructible_v<R>,
                "on_main results must be default-constructible");
  return asio::async_initiate<decltype(use_task), typename detail::MainSignature<R>::type>(
      [](auto handler, F f) {
        using Call = detail::MainCall<F, decltype(handler)>;
        auto* call = new Call{std::move(f), std::move(handler)};
        if (main_thread_closed()) {
          call->complete_with(std::make_exception_ptr(MainLoopGone()));
          delete call;
          return;
        }
        g_main_context_invoke_full(main_context(), G_PRIORITY_DEFAULT, &Call::run, call,
                                   &Call::destroy);
      },
      use_task, std::move(fn));
}

}  // namespace tessellon

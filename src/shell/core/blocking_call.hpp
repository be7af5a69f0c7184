#pragma once
// Blocking work (settings saves, file reads) from a task: run it on the blocking pool and resume
// with its result, so that the async workers never stall on the disk.

#include <type_traits>
#include <utility>

#include "runtime/asio.hpp"

namespace tessellon::shell {

namespace detail {
template <class F>
Task<std::invoke_result_t<F&>> call_here(F fn) {
  co_return fn();
}
}  // namespace detail

// The work is named first, then handed over (g++ 12 destroys a lambda with captures twice when
// it is made inside the co_await expression):
//   auto finish = [shell] { finish_first_run(*shell); };
//   co_await run_blocking(shell->app.blocking_executor, std::move(finish));
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(Executor pool, F fn) {
  co_return co_await asio::co_spawn(std::move(pool), detail::call_here(std::move(fn)), use_task);
}

}  // namespace tessellon::shell

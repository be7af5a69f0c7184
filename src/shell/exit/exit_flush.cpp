#include "shell/exit/exit_flush.hpp"

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "runtime/task.hpp"

namespace tessellon::shell {

bool flush_usage_at_exit(asio::io_context& runtime, Task<void> flush) {
  if (runtime.stopped()) return true;
  std::future<void> done =
      asio::co_spawn(task_strand(runtime.get_executor()), std::move(flush), asio::use_future);
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (runtime.stopped()) return true;
  }
  try {
    done.get();
  } catch (const std::future_error&) {
    return true;  // the runtime went away with the flush
  } catch (...) {
    // A failing flush has still run; its failures are its own to log.
  }
  return false;
}

}  // namespace tessellon::shell

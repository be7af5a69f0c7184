#pragma once
// Blocking the main thread on the quit-time hand-over of usage events.

#include "runtime/asio.hpp"

namespace tessellon::shell {

// Runs `flush` on the runtime and blocks the calling thread until it has finished, polling it
// and sleeping between polls. When the runtime has stopped, or stops meanwhile, the flush is
// dropped (not run, or not run to its end). Gives whether it was dropped. The flush bounds its
// own time.
bool flush_usage_at_exit(asio::io_context& runtime, Task<void> flush);

}  // namespace tessellon::shell

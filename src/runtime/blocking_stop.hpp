#pragma once
// The stop signal of a blocking pool: blocking work that may run long (a transfer) watches it, and
// the runtime's shutdown requests stop before it waits for the pool's threads. A task waiting on
// such work is not destroyed while the work runs, so its own clean-up cannot end the work then.

#include <stop_token>

#include "runtime/asio.hpp"

namespace tessellon {

// The stop token of the pool behind `pool`. Whoever owns a pool requests its stop before joining
// its threads, as the runtime's shutdown does: a pool's own destructor joins them first.
std::stop_token blocking_stop_token(const Executor& pool);

// Requests stop of `pool`'s token; blocking work that watches it ends.
void request_blocking_stop(asio::execution_context& pool);

}  // namespace tessellon

#include "runtime/blocking_stop.hpp"

namespace tessellon {
namespace {

// Kept by the pool's execution context, so any executor of the pool finds it.
class BlockingStop : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit BlockingStop(asio::execution_context& context) : service(context) {}

  std::stop_source source;

 private:
  void shutdown() override {}
};

}  // namespace

std::stop_token blocking_stop_token(const Executor& pool) {
  asio::execution_context& context = asio::query(pool, asio::execution::context);
  return asio::use_service<BlockingStop>(context).source.get_token();
}

void request_blocking_stop(asio::execution_context& pool) {
  asio::use_service<BlockingStop>(pool).source.request_stop();
}

}  // namespace tessellon

#include "updater/updater.hpp"

#include <fmt/format.h>

#include "runtime/channels.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

// Runs `work` on the blocking pool and waits for its result. A wait that is cancelled (a lost race)
// ends at once; the work finishes on the pool by itself, so it must watch an abort flag.
template <class R, class F>
Task<R> on_pool(Executor pool, F work) {
  auto result = std::make_shared<std::optional<R>>();
  auto [sender, receiver] = make_one_shot();
  asio::post(pool, [result, fired = std::move(sender), work = std::move(work)]() mutable {
    *result = work();
    fired.fire();
  });
  co_await receiver.wait();
  co_return std::move(**result);
}

}  // namespace

CheckResult check_blocking(const UpdaterConfig& config) {
  GetRequest request;
  request.url = config.endpoint;
  request.user_agent = config.user_agent;
  request.limits.max_bytes = config.max_feed_bytes;
  request.limits.whole = config.check_limit;
  auto body = http_get(request);
  if (!body) {
    GetFailure failure = std::move(body.error());
    if (failure.status) {
      failure.error.message =
          fmt::format("The update feed answered with status {}.", *failure.status);
    }
    return std::unexpected(std::move(failure.error));
  }
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  return read_release_feed(text, config.running_version, config.platform);
}

DownloadResult download_blocking(const UpdaterConfig& config, const UpdateRecord& record,
                                 const ChunkHandler& on_chunk,
                                 std::shared_ptr<const std::atomic<bool>> abort) {
  GetRequest request;
  request.url = record.url;
  request.user_agent = config.user_agent;
  request.limits.max_bytes = config.max_build_bytes;
  // Only the stall watch limits a download's time.
  request.limits.whole.reset();
  request.on_chunk = on_chunk;
  request.abort = std::move(abort);
  auto bytes = http_get(request);
  if (!bytes) {
    GetFailure failure = std::move(bytes.error());
    if (failure.status) {
      failure.error.message =
          fmt::format("Download request failed with status: {}", *failure.status);
    }
    return std::unexpected(std::move(failure.error));
  }
  if (auto verified = verify_signature(config.key, *bytes, record.signature, record.version);
      !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  return std::move(*bytes);
}

namespace detail {

Task<CheckResult> check_for_update(Executor pool, std::shared_ptr<const UpdaterConfig> config) {
  auto work = [config] { return check_blocking(*config); };
  co_return co_await on_pool<CheckResult>(std::move(pool), std::move(work));
}

Task<DownloadResult> download_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                     std::shared_ptr<const UpdateRecord> record,
                                     std::shared_ptr<const ChunkHandler> on_chunk,
                                     std::shared_ptr<const std::atomic<bool>> abort) {
  // Dropping this task (a lost race, a cancelled check) stops the transfer.
  auto flag = std::const_pointer_cast<std::atomic<bool>>(abort);
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  struct AbortOnDrop {
    std::shared_ptr<std::atomic<bool>> flag;
    ~AbortOnDrop() { flag->store(true); }
  } guard{flag};
  auto work = [config, record, on_chunk, flag] {
    return download_blocking(*config, *record, *on_chunk, flag);
  };
  co_return co_await on_pool<DownloadResult>(std::move(pool), std::move(work));
}

}  // namespace detail

}  // namespace tessellon::updater

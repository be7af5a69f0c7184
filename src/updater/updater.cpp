/*
 * Runs the feed check and the build download as blocking calls, and wraps each in a task that
 * hands it to the pool and waits. A check turns the fetched body into an UpdateRecord; a download
 * takes such a record, streams its build into a StagedBuild and returns it only once the signature
 * has verified. Cancelling goes through a TransferAbort shared by the task and its work, because
 * dropping the task does not stop a call already running on the pool.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "runtime/blocking_stop.hpp"
#include "runtime/channels.hpp"
#include "updater/build_space.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

// Runs `work` on the blocking pool and waits for its result. A wait that is cancelled (a lost race)
// ends at once; the work finishes on the pool by itself, so it must watch an abort flag.
template <class R, class F>
Task<R> on_pool(Executor pool, F work) {
  // The work and the waiter share ownership of the slot, so the work can still store its result
  // after the waiter is gone. A result nobody collects dies with the last reference; for a
  // finished download that also deletes the temporary file.
  auto result = std::make_shared<std::optional<R>>();
  auto [sender, receiver] = make_one_shot();
  asio::post(pool, [result, fired = std::move(sender), work = std::move(work)]() mutable {
    *result = work();
    // Fired only after the result is stored, since the waiter dereferences the optional without
    // testing it.
    fired.fire();
  });
  co_await receiver.wait();
  co_return std::move(**result);
}

// Aborts its transfer when the task that owns it is dropped (a lost race, a cancelled check),
// and when the runtime stops while the transfer runs: the waiting task is not destroyed then.
class AbortOnDrop {
 public:
  // If the stop was already requested, the stop_callback runs its function right in this
  // constructor, so the transfer begins aborted.
  AbortOnDrop(std::shared_ptr<const TransferAbort> abort, const Executor& pool)
      : abort_(std::move(abort)), on_stop_(blocking_stop_token(pool), Abort{abort_}) {}
  ~AbortOnDrop() { abort_->abort(); }
  AbortOnDrop(const AbortOnDrop&) = delete;
  AbortOnDrop& operator=(const AbortOnDrop&) = delete;

 private:
  struct Abort {
    std::shared_ptr<const TransferAbort> abort;
    void operator()() const { abort->abort(); }
  };
  // Must stay declared before `on_stop_`, whose initialiser copies it.
  std::shared_ptr<const TransferAbort> abort_;
  std::stop_callback<Abort> on_stop_;
};

}  // namespace

CheckResult check_blocking(const UpdaterConfig& config, std::shared_ptr<const TransferAbort> abort) {
  GetRequest request;
  request.url = config.endpoint;
  request.user_agent = config.user_agent;
  request.limits.max_bytes = config.max_feed_bytes;
  request.limits.whole = config.check_limit;
  request.abort = std::move(abort);
  auto body = http_get(request);
  if (!body) {
    GetFailure failure = std::move(body.error());
    // Only the message is replaced; the error keeps its kind. Failures without a status keep the
    // text they came with.
    if (failure.status) {
      failure.error.message =
          fmt::format("The update feed answered with status {}.", *failure.status);
    }
    return std::unexpected(std::move(failure.error));
  }
  // The view borrows from `body`, which lives until the return.
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  return read_release_feed(text, config.running_version, config.platform);
}

// The cheap refusals come first: signature form and signed version, then free space, then the
// temporary file, and only then the network.
DownloadResult download_blocking(const UpdaterConfig& config, const UpdateRecord& record,
                                 const std::filesystem::path& target, const ChunkHandler& on_chunk,
                                 std::shared_ptr<const TransferAbort> abort) {
  // A signature that cannot be the build's is refused before a byte is fetched.
  auto signature = BuildSignature::read(config.key, record.signature, record.version);
  if (!signature) return std::unexpected(std::move(signature.error()));
  BuildSpace space(target.parent_path(), config.space, config.read_space);
  if (auto room = space.before_start(); !room) return std::unexpected(std::move(room.error()));
  auto created = StagedBuild::create(target);
  if (!created) return std::unexpected(std::move(created.error()));
  // This is the only owner until the return, so every error path below deletes the temporary file
  // by dropping it.
  std::shared_ptr<StagedBuild> staged = std::move(*created);

  GetRequest request;
  request.url = record.url;
  request.user_agent = config.user_agent;
  request.limits.max_bytes = config.max_build_bytes;
  request.limits.whole = config.download_limit;
  request.limits.stall = config.stall_limit;
  request.on_chunk = on_chunk;
  request.abort = std::move(abort);
  // Captures locals by reference, so the sink is good only for the http_get call in this function.
  request.sink = [&](std::span<const std::uint8_t> bytes,
                     std::optional<std::uint64_t> total) -> std::expected<void, UpdaterError> {
    // The space is checked before each piece, with the bytes already written, the size of this
    // piece and the total if one is known.
    if (auto room = space.before_piece(staged->size(), bytes.size(), total); !room) return room;
    if (auto written = staged->write(bytes); !written) return written;
    // Hashed only once written, so the digest covers the same bytes in the same order as the file.
    if (signature->prehashed()) signature->add(bytes);
    return {};
  };
  // A status takes precedence over the way the transfer ended. Ends not named here keep their own
  // message, and the kind is left as it was in each case.
  if (auto got = http_get(request); !got) {
    GetFailure failure = std::move(got.error());
    if (failure.status) {
      failure.error.message =
          fmt::format("Download request failed with status: {}", *failure.status);
    } else if (failure.end == GetEnd::TimedOut) {
      failure.error.message = std::string(kDownloadTooLongText);
    } else if (failure.end == GetEnd::Stopped) {
      failure.error.message = "The download was stopped.";
    }
    return std::unexpected(std::move(failure.error));
  }
  // A default-constructed expected<void> means success, so both branches below must assign it.
  std::expected<void, UpdaterError> verified;
  if (signature->prehashed()) {
    verified = signature->finish();
  } else {
    // The legacy form signs the bytes themselves: they are read back from the file.
    auto read_back = staged->with_contents(
        [&](std::span<const std::uint8_t> bytes) { return signature->verify_whole(bytes); });
    // There are two layers of result: the outer one fails if the file could not be mapped, the
    // inner one if the signature does not match.
    verified = read_back ? std::move(*read_back) : std::unexpected(std::move(read_back.error()));
  }
  if (!verified) return std::unexpected(std::move(verified.error()));
  return staged;
}

namespace detail {

Task<CheckResult> check_for_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                   std::shared_ptr<const TransferAbort> parent) {
  // A fresh abort linked to `parent`, so the guard has one of its own to abort when this task
  // ends.
  auto abort = std::make_shared<const TransferAbort>(std::move(parent));
  AbortOnDrop guard(abort, pool);
  // Captures shared pointers by value, because the work may outlive this coroutine's frame.
  auto work = [config, abort] { return check_blocking(*config, abort); };
  // The guard lives in the frame across the wait. It also aborts on a normal end, when the work
  // has already delivered its result.
  co_return co_await on_pool<CheckResult>(std::move(pool), std::move(work));
}

Task<DownloadResult> download_update(Executor pool, std::shared_ptr<const UpdaterConfig> config,
                                     std::shared_ptr<const UpdateRecord> record,
                                     std::filesystem::path target,
                                     std::shared_ptr<const ChunkHandler> on_chunk,
                                     std::shared_ptr<const TransferAbort> parent) {
  auto abort = std::make_shared<const TransferAbort>(std::move(parent));
  AbortOnDrop guard(abort, pool);
  // Everything the download uses is owned by the lambda, including the handler and the path, so a
  // dropped task leaves no dangling reference while the transfer winds down.
  auto work = [config, record, target = std::move(target), on_chunk, abort] {
    return download_blocking(*config, *record, target, *on_chunk, abort);
  };
  co_return co_await on_pool<DownloadResult>(std::move(pool), std::move(work));
}

}  // namespace detail

}  // namespace tessellon::updater

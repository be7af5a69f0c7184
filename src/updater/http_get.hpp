#pragma once
// One GET for the updater, blocking (run it on the blocking pool): TLS verified, redirects
// followed by hand so each target passes the address rule, the body capped (a redirect's or a
// failure's body by a small cap of its own), the whole exchange optionally time-limited, given up
// when no data comes for a while, and ended from outside at once through a `TransferAbort`, also
// while a name is looked up. Proxies come from the environment.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/updater_error.hpp"

namespace tessellon::updater {

// Ends transfers from outside. A transfer waits inside curl on a blocking thread; `abort` sets
// the flag and wakes every running transfer, which then looks at its flags and ends within
// moments, whatever the server does. An abort may hang below a parent (the app's own, set when
// it quits): aborting the parent ends every transfer below it.
class TransferAbort {
 public:
  TransferAbort() = default;
  explicit TransferAbort(std::shared_ptr<const TransferAbort> parent) : parent_(std::move(parent)) {}
  TransferAbort(const TransferAbort&) = delete;
  TransferAbort& operator=(const TransferAbort&) = delete;

  void abort() const;
  bool aborted() const;

 private:
  std::shared_ptr<const TransferAbort> parent_;
  mutable std::atomic<bool> flag_{false};
};

// The most of a redirect's or a failure's body that is read: the exchange ends there, with the
// redirect followed or the failure reported as if the body had ended.
inline constexpr std::size_t kUnwantedBodyCap = 64 * 1024;

struct GetLimits {
  std::size_t max_bytes = 1024 * 1024;  // of the final answer's body
  // The whole exchange, redirects included.
  std::optional<std::chrono::milliseconds> whole;
  // No data for this long (also before the first byte) ends the request as Stalled.
  std::optional<std::chrono::milliseconds> stall;
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  int max_redirects = 10;
};

// Each received piece of the final answer's body, with its length and the body's full length
// when the server gave one. Called on the thread that runs the request.
using ChunkHandler = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Takes the final answer's body piece by piece instead of keeping it, with the body's full length
// when the server gave one; an error ends the request with that error.
using BodySink = std::function<std::expected<void, UpdaterError>(
    std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total)>;

// How a failed request ended, when it matters more than the error's kind.
enum class GetEnd { Failed, Stopped, Stalled, TimedOut };

struct GetFailure {
  UpdaterError error;
  std::optional<long> status;  // the server's status when it answered without success
  GetEnd end = GetEnd::Failed;
};

struct GetRequest {
  std::string url;
  std::string user_agent;
  GetLimits limits;
  ChunkHandler on_chunk;                         // may be empty
  BodySink sink;                                 // empty: the body is kept and given back
  std::shared_ptr<const TransferAbort> abort;    // aborted: the request ends as Stopped
};

// The text of a transfer that no data reached for the stall limit.
inline constexpr std::string_view kDownloadStalledText =
    "The download stopped receiving data. Try again.";

// The body of a 2xx answer (empty when a sink took it). A refused address (also a redirect's) is
// AddressRefused; a non-2xx answer is Http with its status; a body over the cap is TooLarge; an
// abort, a stall and the time limit are Network with their `end`; a sink's error is its own;
// libcurl that cannot be loaded is Other with the loader's reason.
std::expected<std::vector<std::uint8_t>, GetFailure> http_get(const GetRequest& request);

}  // namespace tessellon::updater

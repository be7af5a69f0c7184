#pragma once
// One GET for the updater, blocking (run it on the blocking pool): TLS verified, redirects
// followed by hand so each target passes the address rule, the body capped, the whole exchange
// optionally time-limited and abortable through a flag. Proxies come from the environment.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/updater_error.hpp"

namespace tessellon::updater {

struct GetLimits {
  std::size_t max_bytes = 1024 * 1024;
  std::optional<std::chrono::milliseconds> whole = std::chrono::seconds(30);
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  int max_redirects = 10;
};

// Each received piece of the final answer's body, with its length and the body's full length
// when the server gave one. Called on the thread that runs the request.
using ChunkHandler = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

struct GetFailure {
  UpdaterError error;
  std::optional<long> status;  // the server's status when it answered without success
};

struct GetRequest {
  std::string url;
  std::string user_agent;
  GetLimits limits;
  ChunkHandler on_chunk;                           // may be empty
  std::shared_ptr<const std::atomic<bool>> abort;  // set: the request ends as Network
};

// The body of a 2xx answer. A refused address (also a redirect's) is AddressRefused; a non-2xx
// answer is Http with its status; a body over the cap is TooLarge; anything else Network.
std::expected<std::vector<std::uint8_t>, GetFailure> http_get(const GetRequest& request);

}  // namespace tessellon::updater

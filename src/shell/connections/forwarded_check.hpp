#pragma once
// Proof that a forwarded local port reaches the service the other machine reported: its
// "/health" answers with the reported pid and port, within a window of retries, and its
// "/api/instance" does not say that an older tool started it. Used before `main` is pointed at
// the forward, by a connect and by a connection check.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "runtime/asio.hpp"
#include "shell/core/connection_types.hpp"

namespace tessellon::shell {

struct ForwardCheckTiming {
  std::chrono::milliseconds window{12000};  // tries start until then
  std::chrono::milliseconds try_limit{3000};
  std::chrono::milliseconds pause{250};  // between tries
  std::chrono::milliseconds instance_limit{3000};
  // Before the first try: how often to look whether the forward listens yet.
  std::chrono::milliseconds listen_poll{5};
};

// What the check asks of the forward it probes through.
class ForwardedTunnel {
 public:
  virtual ~ForwardedTunnel() = default;
  virtual bool has_ended() = 0;
  // Why the ended forward stopped, worded for the user (step Tunnel).
  virtual Task<ConnectFailure> ended_failure() = 0;
};

// What must answer behind the forward: the other machine's service start answer.
struct ExpectedService {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};

namespace detail {
Task<std::expected<void, ConnectFailure>> check_forwarded_service(ForwardedTunnel& tunnel,
                                                                  std::string origin,
                                                                  ExpectedService expected,
                                                                  std::string label,
                                                                  ForwardCheckTiming timing);
}
inline Task<std::expected<void, ConnectFailure>> check_forwarded_service(
    ForwardedTunnel& tunnel, std::string origin, ExpectedService expected, std::string label,
    ForwardCheckTiming timing = {}) {
  return detail::check_forwarded_service(tunnel, std::move(origin), expected, std::move(label),
                                         timing);
}

}  // namespace tessellon::shell

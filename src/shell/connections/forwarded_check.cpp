/*
 * Checks step by step that a forwarded port leads to the expected service. It waits for the port
 * to listen, then repeats the health request until an answer matches, something foreign answers,
 * the forward ends or the window is over. Only after a match does it ask for the instance page, to
 * rule out a service started by an older tool. Each request races a deadline of its own, and an
 * ended forward is reported with the forward's own reason.
 */
#include "shell/connections/forwarded_check.hpp"

#include <fmt/format.h>

#include <array>

#include "runtime/deadline.hpp"
#include "shell/boot/health_probe.hpp"
#include "shell/connections/forwarded_answer.hpp"
#include "shell/connections/local_port.hpp"
#include "shell/navigation/service_origin.hpp"

namespace tessellon::shell {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// One GET of "/health", read whole; none when no connection or no request got through.
Task<std::optional<std::string>> fetch_health(HttpOrigin origin) {
  std::string path = "/health";
  auto socket = co_await send_health_request(std::move(origin), std::move(path));
  if (!socket) co_return std::nullopt;
  WholeAnswerReader reader;
  std::array<char, WholeAnswerReader::kReadSize> chunk;
  while (reader.wants_more()) {
    error_code ec;
    const std::size_t n =
        co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(use_task, ec));
    if (n > 0) reader.feed(std::string_view(chunk.data(), n));
    // An error or the end of the stream only stops the reading; what has arrived is still returned
    // and judged.
    if (ec || n == 0) break;
  }
  co_return reader.bytes();
}

Task<std::optional<std::string>> fetch_health_within(HttpOrigin origin,
                                                     std::chrono::milliseconds limit) {
  Deadline deadline(limit);
  auto fetched = co_await (fetch_health(std::move(origin)) || deadline.wait());
  // When the deadline wins, the part read so far is dropped and the caller counts the try as a
  // miss.
  if (fetched.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(fetched));
}

// True when "/api/instance" answers 403: an older tool started the service.
Task<bool> started_by_older_tool(HttpOrigin origin, std::chrono::milliseconds limit) {
  Deadline deadline(limit);
  std::string path = "/api/instance";
  auto status = co_await (read_status_code(std::move(origin), std::move(path)) || deadline.wait());
  if (status.index() != 0) co_return false;
  const StatusLine line = std::get<0>(status);
  co_return line.valid && line.code == 403;
}

// ssh binds the forwarded port only once it has logged in, so a try before that fails at once
// and the next one comes a whole pause later. The first try waits until the port listens (or the
// forward ends, or the window closes) instead.
Task<void> until_listening(ForwardedTunnel& tunnel, std::uint16_t port, Clock::time_point until,
                           std::chrono::milliseconds poll) {
  // A port that already listens costs no pause. Giving up here is no failure yet: the caller still
  // makes one try and draws the conclusion from that.
  while (Clock::now() < until && !tunnel.has_ended() && !local_port_listens(port)) {
    co_await sleep_for(poll);
  }
}

}  // namespace

namespace detail {

Task<std::expected<void, ConnectFailure>> check_forwarded_service(ForwardedTunnel& tunnel,
                                                                  std::string origin_url,
                                                                  ExpectedService expected,
                                                                  std::string label,
                                                                  ForwardCheckTiming timing) {
  const auto origin = parse_origin(origin_url);
  // The wait for the port to listen uses up the same window as the tries.
  const auto window_end = Clock::now() + timing.window;
  if (origin && origin->port) {
    co_await until_listening(tunnel, *origin->port, window_end, timing.listen_poll);
  }
  for (;;) {
    std::optional<std::string> answer;
    if (origin) answer = co_await fetch_health_within(*origin, timing.try_limit);
    // Looked at before the answer is judged: once the forward has ended, another program may hold
    // the port, and the reason for the end tells the user more than a foreign or missing answer.
    if (tunnel.has_ended()) {
      ConnectFailure ended = co_await tunnel.ended_failure();
      co_return std::unexpected(std::move(ended));
    }
    const HealthAnswer judged = answer ? judge_health_answer(*answer, expected.pid, expected.port)
                                       : HealthAnswer::Miss;
    if (judged == HealthAnswer::Foreign) {
      co_return std::unexpected(ConnectFailure{
          "Something else on this computer answers on the local port. Try again.",
          ConnectionStep::Tunnel});
    }
    if (judged == HealthAnswer::Match) break;
    // Tested after the try, so at least one is made. With the defaults, a miss at 11.9 s still
    // pauses 250 ms and starts a last try at 12.15 s.
    if (Clock::now() >= window_end) {
      co_return std::unexpected(ConnectFailure{
          fmt::format("The service on {} doesn\u2019t answer through the forwarded port.", label),
          ConnectionStep::Tunnel});
    }
    co_await sleep_for(timing.pause);
  }
  // The origin is certainly present here: without one there is no answer, each round is a miss,
  // and the loop can't reach its break. A timeout or an invalid status counts as no, so only a
  // clear 403 fails the check.
  if (co_await started_by_older_tool(*origin, timing.instance_limit)) {
    co_return std::unexpected(ConnectFailure{
        fmt::format("The service on {} was started by an older version of tessellon. Restart it "
                    "there, then check again.",
                    label),
        ConnectionStep::Daemon});
  }
  // The forward may have ended during the instance request, which would then merely have said no,
  // so it is looked at once more before reporting success.
  if (tunnel.has_ended()) {
    ConnectFailure ended = co_await tunnel.ended_failure();
    co_return std::unexpected(std::move(ended));
  }
  co_return std::expected<void, ConnectFailure>{};
}

}  // namespace detail

}  // namespace tessellon::shell

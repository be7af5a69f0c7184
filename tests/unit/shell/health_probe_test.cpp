#include "shell/boot/health_probe.hpp"

#include <gtest/gtest.h>

#include "shell/navigation/navigation_rules.hpp"
#include "tcp_test_server.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::run_task;
using testing::TcpTestServer;

TEST(StatusLine, ParsesHttpOneStatusCodes) {
  struct Case {
    std::string_view text;
    StatusLine expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\n", {true, 204}},
      {"HTTP/1.0 200 OK\r\n", {true, 200}},
      {"  HTTP/1.1   200", {true, 200}},
      {"HTTP/1.9 200 OK", {true, 200}},
      {"HTTP/1.1 +200 OK", {true, 200}},
      {"HTTP/1.1 199 x", {true, 199}},
      {"HTTP/1.1 300 x", {true, 300}},
      {"HTTP/1.1 503 Service Unavailable", {true, 503}},
      {"HTTP/1.1 099 x", {false, 99}},
      {"HTTP/1.1 600 x", {false, 600}},
      {"HTTP/2 200 OK", {false, 0}},
      {"HTTP/1. 200", {true, 200}},
      {"HTTP/1 200", {false, 0}},
      {"HTTP/1.1 70000 x", {false, 0}},
      {"HTTP/1.1 + x", {false, 0}},
      {"HTTP/1.1 - x", {false, 0}},
      {"HTTP/1.1 -200 x", {false, 0}},
      {"HTTP/1.1 2x0", {false, 0}},
      {"HTTP/1.1", {false, 0}},
      {"", {false, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status_line(c.text), c.expected) << c.text;
  }
}

TEST(HealthProbe, SendsExactlyTheFiveLineRequest) {
  TcpTestServer server({"HTTP/1.1 200 OK\r\n\r\n"});
  Runtime rt(2);
  // The origin's own path and query are ignored.
  EXPECT_TRUE(run_task(rt, probe_health(server.origin() + "/some/path?x=1", 3s)));
  EXPECT_EQ(server.received(),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAccept: application/json\r\nUser-Agent: TessellonDesktop\r\n"
                "Connection: close\r\n\r\n");
}

TEST(HealthProbe, HostLineAlwaysCarriesThePort) {
  EXPECT_EQ(health_request("/health", "127.0.0.1", 4123),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1:4123\r\nAccept: application/json\r\n"
            "User-Agent: TessellonDesktop\r\nConnection: close\r\n\r\n");
  auto origin = parse_origin("http://localhost");
  ASSERT_TRUE(origin);
  EXPECT_EQ(effective_port(*origin), 80);
}

TEST(HealthProbe, JudgesTheAnswer) {
  struct Case {
    std::string reply;
    bool healthy;
  };
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
      {"HTTP/2 200 OK\r\n\r\n", false},
      {"", false},  // closed without a byte
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    TcpTestServer server({c.reply});
    EXPECT_EQ(run_task(rt, probe_health(server.origin(), 3s)), c.healthy) << c.reply;
  }
}

TEST(HealthProbe, ReadsNoFurtherThanTheHeadLimitWithoutCrLf) {
  // 300 bytes and no line end, with the connection held open: the probe must decide on what it
  // has once 256 bytes are in, not wait for more.
  std::string reply = "HTTP/1.1 200 OK";
  reply += std::string(300 - reply.size(), 'x');
  TcpTestServer server({reply, true, true});
  Runtime rt(2);
  EXPECT_TRUE(run_task(rt, probe_health(server.origin(), 3s)));
}

TEST(HealthProbe, SilenceIsUnhealthyOnceTheLimitPasses) {
  TcpTestServer server({"", true, true});
  Runtime rt(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_task(rt, probe_health(server.origin(), 200ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(HealthProbe, NothingListeningOrNoOriginIsUnhealthy) {
  Runtime rt(2);
  int port = 0;
  {
    TcpTestServer gone({""});
    port = gone.port();
  }
  EXPECT_FALSE(run_task(rt, probe_health("http://127.0.0.1:" + std::to_string(port), 1s)));
  EXPECT_FALSE(run_task(rt, probe_health("not a url", 1s)));
  EXPECT_FALSE(run_task(rt, probe_health("ftp://127.0.0.1", 1s)));
}

TEST(LoopbackOrigin, AcceptsOnlyPlainHttpOnLoopbackNames) {
  struct Case {
    std::string_view url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000/path/x?q=1#f", "http://127.0.0.1:4000/"},
      {"http://localhost:4000", "http://localhost:4000/"},
      {"HTTP://LocalHost:4000/", "http://localhost:4000/"},
      {"http://[::1]:4000/", "http://[::1]:4000/"},
      {"http://127.0.0.1:80/", "http://127.0.0.1/"},
      {"https://127.0.0.1:4000/", std::nullopt},
      {"http://10.0.0.5:4000/", std::nullopt},
      {"http://loopback.example:4000/", std::nullopt},
      {"http://127.0.0.1:99999/", std::nullopt},
      {"127.0.0.1:4000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace tessellon::shell

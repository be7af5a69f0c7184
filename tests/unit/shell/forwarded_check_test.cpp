#include "shell/connections/forwarded_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "http_script_server.hpp"
#include "shell/connections/forwarded_answer.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::HttpScriptServer;
using testing::run_task;

TEST(WholeAnswerReader, StopsOnceTheAnnouncedBodyIsIn) {
  WholeAnswerReader reader;
  reader.feed("HTTP/1.1 200 OK\r\nX-A: 1\r\ncOnTeNt-LeNgTh:  +5 \r\n\r\nab");
  EXPECT_TRUE(reader.wants_more());
  reader.feed("cde");
  EXPECT_FALSE(reader.wants_more());
}

TEST(WholeAnswerReader, ReadsOnWithoutAUsableLength) {
  for (std::string head : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\n"}) {
    WholeAnswerReader reader;
    reader.feed(head + "{}");
    EXPECT_TRUE(reader.wants_more()) << head;
  }
  WholeAnswerReader big;
  big.feed(std::string(WholeAnswerReader::kLimit, 'x'));
  EXPECT_FALSE(big.wants_more());
}

TEST(ContentLength, TheFirstLineNamedSoCounts) {
  EXPECT_EQ(content_length("HTTP/1.1 200 OK\nContent-Length: 12\nContent-Length: 3"), 12u);
  EXPECT_EQ(content_length("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\nContent-Length: 3"),
            std::nullopt);
  EXPECT_EQ(content_length("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999"),
            std::nullopt);
  EXPECT_EQ(content_length("HTTP/1.1 200 OK\r\nX-Content-Length: 4"), std::nullopt);
}

TEST(HealthAnswer, JudgesStatusPidAndPort) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n";
  struct Case {
    std::string answer;
    HealthAnswer expected;
  };
  const Case cases[] = {
      {ok + R"({"pid":4242,"port":7700,"version":"1.2.3"})", HealthAnswer::Match},
      {ok + "log line\n{\"pid\": 4242, \"port\": 7700}\n", HealthAnswer::Match},
      {ok + R"({"pid":4242.0,"port":7700})", HealthAnswer::Foreign},
      {ok + R"({"pid":"4242","port":7700})", HealthAnswer::Foreign},
      {ok + R"({"pid":4242,"port":7701})", HealthAnswer::Foreign},
      {ok + R"({"pid":4242})", HealthAnswer::Foreign},
      {ok + R"({"pid":4242,"port":7700} {"pid":1})", HealthAnswer::Foreign},
      {ok + "<html><body>{}</body></html>", HealthAnswer::Foreign},
      {ok + "} {", HealthAnswer::Foreign},
      {"HTTP/1.1 503 Busy\r\n\r\n{\"pid\":4242,\"port\":7700}", HealthAnswer::Miss},
      {"HTTP/2 200\r\n\r\n{\"pid\":4242,\"port\":7700}", HealthAnswer::Miss},
      {"", HealthAnswer::Miss},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_health_answer(c.answer, 4242, 7700), c.expected) << c.answer;
  }
}

class FakeTunnel : public ForwardedTunnel {
 public:
  bool has_ended() override { return ended; }
  Task<ConnectFailure> ended_failure() override {
    co_return ConnectFailure{"The connection to box closed.", ConnectionStep::Tunnel};
  }
  std::atomic<bool> ended{false};
};

constexpr ForwardCheckTiming kFast{.window = 600ms, .try_limit = 300ms, .pause = 20ms,
                                   .instance_limit = 300ms};

const std::string kHealthy = R"({"ok":true,"pid":4242,"port":7700,"version":"1.2.3"})";

class ForwardCheck : public ::testing::Test {
 protected:
  std::expected<void, ConnectFailure> check(const std::string& origin,
                                            ForwardCheckTiming timing = kFast) {
    return run_task(rt_, check_forwarded_service(tunnel_, origin, {4242, 7700}, "Build box",
                                                 timing));
  }
  FakeTunnel tunnel_;
  Runtime rt_{2};
};

TEST_F(ForwardCheck, PassesUnlessTheInstanceAnswers403) {
  for (auto instance : {HttpScriptServer::json(200, "{}"), HttpScriptServer::json(404, "{}"),
                        HttpScriptServer::Answer{"", true}}) {
    HttpScriptServer server({{"/health", {HttpScriptServer::json(200, kHealthy)}},
                             {"/api/instance", {instance}}});
    EXPECT_TRUE(check(server.origin()));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/health", "/api/instance"}));
  }
  HttpScriptServer older({{"/health", {HttpScriptServer::json(200, kHealthy)}},
                          {"/api/instance", {HttpScriptServer::json(403, "{}")}}});
  const auto refused = check(older.origin());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (ConnectFailure{"The service on Build box was started by an older version of "
                            "tessellon. Restart it there, then check again.",
                            ConnectionStep::Daemon}));
}

TEST_F(ForwardCheck, SomethingElseOnThePortIsRefusedAtOnce) {
  HttpScriptServer server({{"/health", {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                         "<html>hello</html>"}}}});
  const auto refused = check(server.origin(), {.window = 10s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (ConnectFailure{"Something else on this computer answers on the local port. Try again.",
                            ConnectionStep::Tunnel}));
  EXPECT_EQ(server.requests().size(), 1u);  // no retry
}

TEST_F(ForwardCheck, RetriesUntilTheServiceAnswers) {
  HttpScriptServer server({{"/health",
                            {HttpScriptServer::json(503, "{}"), HttpScriptServer::json(503, "{}"),
                             HttpScriptServer::json(200, kHealthy)}},
                           {"/api/instance", {HttpScriptServer::json(200, "{}")}}});
  EXPECT_TRUE(check(server.origin()));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/health", "/health", "/health",
                                                         "/api/instance"}));
}

TEST_F(ForwardCheck, TheFirstTryWaitsUntilTheForwardListens) {
  // ssh binds the port only once it has logged in; the first try comes then, not a pause later.
  std::uint16_t port = 0;
  { HttpScriptServer before({}); port = before.port(); }
  std::unique_ptr<HttpScriptServer> late;
  std::thread binds([&] {
    std::this_thread::sleep_for(300ms);
    late = std::make_unique<HttpScriptServer>(
        HttpScriptServer::Script{{"/health", {HttpScriptServer::json(200, kHealthy)}},
                                 {"/api/instance", {HttpScriptServer::json(200, "{}")}}},
        port);
  });
  // A refused try is tried again soon, not after the pause (a minute).
  const auto start = std::chrono::steady_clock::now();
  const auto proven = check("http://127.0.0.1:" + std::to_string(port),
                            {.window = 30s, .try_limit = 1s, .pause = 60s, .instance_limit = 1s});
  const auto took = std::chrono::steady_clock::now() - start;
  binds.join();
  EXPECT_TRUE(proven);
  EXPECT_LT(took, 60s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->requests(), (std::vector<std::string>{"/health", "/api/instance"}));
}

TEST_F(ForwardCheck, GivesUpAfterTheWindowWhenNothingAnswers) {
  std::uint16_t closed_port = 0;
  { HttpScriptServer gone({}); closed_port = gone.port(); }
  const auto start = std::chrono::steady_clock::now();
  const auto refused = check("http://127.0.0.1:" + std::to_string(closed_port));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (ConnectFailure{"The service on Build box doesn\u2019t answer through the forwarded "
                            "port.",
                            ConnectionStep::Tunnel}));
  EXPECT_GE(took, kFast.window);

  // A service that accepts and never answers: each try runs into its own limit.
  HttpScriptServer silent({});
  EXPECT_FALSE(check(silent.origin()));
}

TEST_F(ForwardCheck, ABodyWithItsLengthIsReadWithoutWaitingForTheClose) {
  HttpScriptServer server({{"/health", {HttpScriptServer::json(200, kHealthy, true)}},
                           {"/api/instance", {HttpScriptServer::json(200, "{}")}}});
  // A try limit far past the window: a read that waited for the close would end the check failed.
  EXPECT_TRUE(check(server.origin(), {.window = 1s, .try_limit = 60s, .pause = 20ms,
                                      .instance_limit = 300ms}));
}

TEST_F(ForwardCheck, AnEndedTunnelEndsTheCheckWithItsOwnWords) {
  std::uint16_t closed_port = 0;
  { HttpScriptServer gone({}); closed_port = gone.port(); }
  tunnel_.ended = true;
  const auto refused = check("http://127.0.0.1:" + std::to_string(closed_port), {.window = 10s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The connection to box closed.");
  EXPECT_EQ(refused.error().step, ConnectionStep::Tunnel);
}

}  // namespace
}  // namespace tessellon::shell

#include "cli/stream_runner.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>
#include <iterator>

#include "cli/line_reader.hpp"
#include "cli/skipped_lines.hpp"
#include "cli/tool_runner.hpp"
#include "runtime/deadline.hpp"
#include "test_support.hpp"

namespace tessellon::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::run_task;

struct Event {
  std::string type;
  int n = 0;
};
// `type` is what makes a line an event here: {"n":1} is rejected for lack of it, while
// {"type":"a"} is accepted with `n` read as 0.
util::JsonResult<Event> read_event(const util::Json& j) {
  util::ObjectReader r(j, "Event");
  Event e;
  r.required("type", e.type);
  r.optional_or("n", e.n, 0);
  return r.finish(std::move(e));
}

// The text is carried as a plain string, so a script can also hold lines that are not JSON.
json line(std::string text, int delay_ms = 0) {
  return {{"text", text}, {"delay_ms", delay_ms}};
}

class StreamRunner : public testing::StandinFixture {
 protected:
  void SetUp() override {
    StandinFixture::SetUp();
    // The ring keeps the newest 32 messages; a test that logs more loses the oldest ones.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    logging::shared_sinks()->add_sink(sink_);
  }
  void TearDown() override {
    // The shared sinks outlive a single test, so a sink left attached would go on collecting from
    // later ones.
    logging::shared_sinks()->remove_sink(sink_);
    StandinFixture::TearDown();
  }

  // Streams `args`, collecting the events; `stop_at` makes the handler stop at that event.
  std::expected<CliOutput, CliError> stream(std::vector<std::string> args,
                                            std::optional<std::chrono::milliseconds> timeout = 20s,
                                            OneShotReceiver cancel = {}, int stop_at = -1) {
    StreamRun run{std::move(cancel), timeout, tool(), std::move(args)};
    return run_task(rt_, stream_tool(std::move(run), read_event, [this, stop_at](Event e) {
                      // Recorded before the count is compared, so `stop_at` counts from 1 and the
                      // event that stops the run is still in `events_`. The default of -1 never
                      // matches, as the size is at least 1 here.
                      events_.push_back(e.type);
                      return static_cast<int>(events_.size()) == stop_at ? Flow::Stop
                                                                         : Flow::Continue;
                    }));
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::vector<std::string> events_;
};

TEST_F(StreamRunner, HandsEveryEventOverInOrderAndSkipsWhatIsNotOne) {
  // The rejected lines stand between "a" and "b", so a stream that ended at the first bad line
  // would lose both "b" and "c".
  scenario({{"login",
             {{"lines",
               {line(R"({"type":"a"})"), line("plain text"), line("   "), line(R"({"n":1})"),
                line(R"({"n":2,"type":"b"})"), line(R"({"type":"c"})")}},
              {"stderr", "note\n"},
              {"exit", 0}}}});
  auto out = stream({"login", "--json"});
  ASSERT_TRUE(out);
  EXPECT_EQ(events_, (std::vector<std::string>{"a", "b", "c"}));
  // Streamed lines go to the handler and are not collected as well; stderr has no handler and
  // comes back as text.
  EXPECT_EQ(out->stdout, "");
  EXPECT_EQ(out->stderr, "note\n");
  EXPECT_TRUE(out->status.success());
  const auto logged = sink_->last_formatted();
  ASSERT_EQ(logged.size(), 2u);  // the text line and the line without a type; not the blank one
  // The message names the subcommand without its flags. The match ends at the bracket, leaving the
  // wording of the reason open.
  EXPECT_NE(logged[0].find("`tessellon login`: skipped a line that is not an event ("),
            std::string::npos);
}

TEST(SkippedLines, TheFirstIsToldAtOnceTheRestAtMostOnceAPeriodWithTheirCount) {
  using Clock = std::chrono::steady_clock;
  // Time moves only when the test adds to it, which makes the counts below exact.
  Clock::time_point now{};
  SkippedLines skips(1s, [&] { return now; });
  using Report = SkippedLines::Report;
  EXPECT_EQ(skips.skipped("first"), (Report{1, "first"}));
  // A flood of 10,000 lines a second for a minute: one report a second.
  std::size_t reports = 0;
  std::size_t counted = 1;
  // 600,000 steps of 100us make 60 s. A report is due once a full second has passed, boundary
  // included, so the 60th falls on the very last line; if the exact second did not count, there
  // would be only 59.
  for (int i = 0; i < 600'000; ++i) {
    now += 100us;
    if (auto due = skips.skipped(i % 2 == 0 ? "bad" : "worse")) {
      ++reports;
      counted += due->count;
    }
  }
  if (auto rest = skips.flush()) counted += rest->count;
  EXPECT_EQ(reports, 60u);
  // No line is lost or counted twice: 1 told at once plus the 600,000 of the loop.
  EXPECT_EQ(counted, 600'001u);
  EXPECT_FALSE(skips.flush());
  // After a quiet second, one line is told at once again.
  now += 2s;
  // The clock stands still from here on, so "later" falls in the period that "late" opened and is
  // held until the flush.
  EXPECT_EQ(skips.skipped("late"), (Report{1, "late"}));
  EXPECT_FALSE(skips.skipped("later"));
  EXPECT_EQ(skips.flush(), (Report{1, "later"}));
}

// Counts what reaches the log, in bytes as written.
class ByteCountSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::size_t bytes = 0;  // under the sink's mutex

 protected:
  // base_sink calls this with its mutex held. Formatting first makes the count include the prefix
  // and line ending, not just the message.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    bytes += buf.size();
  }
  void flush_() override {}
};

TEST_F(StreamRunner, AFloodOfBadLinesBarelyGrowsTheLogAndKeepsWhatWasThere) {
  const auto file = dir_ / "logs" / "Tessellon.log";
  ASSERT_TRUE(logging::init_log_file(file));
  auto log = logging::get("tessellon_desktop_lib::test::before");
  for (int i = 0; i < 20; ++i) log->info("a line from before the flood, number {}", i);
  auto counter = std::make_shared<ByteCountSink>();
  counter->set_formatter(logging::make_formatter());
  logging::shared_sinks()->add_sink(counter);

  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "garbage " + std::to_string(i) + "\n";
  scenario({{"desktop notifications", {{"stdout", flood}, {"exit", 0}}}});
  const auto start = std::chrono::steady_clock::now();
  auto out = stream({"desktop", "notifications", "--json"}, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // Detached before `bytes` is read, so no later message can change the count.
  logging::shared_sinks()->remove_sink(counter);
  ASSERT_TRUE(out);

  // A few lines for the whole flood, however long it takes: the first, one a second, the rest
  // at the end.
  const double seconds = std::max(1.0, std::chrono::duration<double>(took).count());
  const double per_minute = static_cast<double>(counter->bytes) / seconds * 60.0;
  EXPECT_LT(per_minute, 1024.0 * 1024.0) << counter->bytes << " bytes in " << seconds << " s";
  const std::string text = testing::read_file(file);
  // Number 0 is the oldest line, the first to go if the flood had pushed earlier content out.
  EXPECT_NE(text.find("a line from before the flood, number 0\n"), std::string::npos);
  EXPECT_NE(text.find("lines that are not events (the last: "), std::string::npos);
}

TEST_F(StreamRunner, LinesStillInThePipeAfterTheExitAreHandled) {
  // The holder keeps writing after the tool itself exited.
  scenario({{"update", {{"lines", {line(R"({"type":"one"})")}}, {"exit", 4}}}});
  auto out = stream({"update", "--json"});
  ASSERT_TRUE(out);
  // A non-zero exit is not an error of the run: the code is returned in the status, next to the
  // events.
  EXPECT_EQ(out->status, ExitStatus::exited(4));
  EXPECT_EQ(events_, std::vector<std::string>{"one"});
}

// The run ends soon after the exit, not when the holder lets go of the output.
TEST_F(StreamRunner, ASilentHolderOfTheOutputEndsTheRunSoonAfterTheExit) {
  const auto holder_file = dir_ / "holder";
  scenario({{"*",
             {{"lines", {line(R"({"type":"x"})")}},
              {"background_hold_ms", 60000},
              {"background_hold_pid_file", holder_file.string()}}}});
  // No timeout is passed, so a deadline cannot be what ends this run.
  auto out = stream({"desktop", "notifications", "--json"}, std::nullopt);
  // The holder lets go by itself only after a minute; the run's end kills the tool's group.
  const bool waited = std::filesystem::exists(holder_file.string() + ".ended");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_FALSE(waited) << "the run waited for the holder of its output";
}

TEST_F(StreamRunner, AStoppingHandlerReturnsAtOnceAndTheToolIsKilledAtTheDeadline) {
  scenario({{"login",
             {{"lines", {line(R"({"type":"url"})"), line(R"({"type":"late"})", 200)}},
              {"hang", true}}}});
  // The deadline is far enough for a busy machine to return before it: the tool then still runs.
  auto out = stream({"login", "--json"}, 10s, {}, 1);
  ASSERT_TRUE(out);
  // The handler's stop counts as success, although the tool has not exited yet.
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(events_, std::vector<std::string>{"url"});
  const pid_t pid = records().at(0)["pid"].get<pid_t>();
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);  // still running in the background
  EXPECT_TRUE(testing::process_gone(pid, 60s));
}

TEST_F(StreamRunner, CancelKillsTheToolAndADroppedSenderChangesNothing) {
  scenario({{"login", {{"lines", {line(R"({"type":"url"})")}}, {"hang", true}}}});
  auto [fire, cancel] = make_one_shot();
  // Fired once the tool has started (and noted its pid), however busy the machine is.
  std::thread canceller([this, fire = std::move(fire)]() mutable {
    // Bounded, so a tool that never starts cannot hang the test, and below the 20s timeout, so
    // that the cancel comes first.
    const auto until = std::chrono::steady_clock::now() + 10s;
    auto noted = [this] {
      std::ifstream in(record_path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find('\n') != std::string::npos;  // a whole record line
    };
    while (!noted() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);
    fire.fire();
  });
  auto out = stream({"login", "--json"}, 20s, std::move(cancel));
  // Joined before the assertions: ASSERT_FALSE may return early, and destroying a joinable
  // std::thread terminates the program.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()), "Cancelled.");
  EXPECT_TRUE(testing::process_gone(records().at(0)["pid"].get<pid_t>()));

  // The 300 ms delay keeps the run open after the sender is gone, so taking the drop for a cancel
  // would show as an error.
  scenario({{"login", {{"lines", {line(R"({"type":"done"})", 300)}}}}});
  auto [dropped, never] = make_one_shot();
  { auto gone = std::move(dropped); }
  EXPECT_TRUE(stream({"login", "--json"}, 20s, std::move(never)));
}

TEST_F(StreamRunner, TheDeadlineKillsTheTool) {
  scenario({{"update", {{"hang", true}}}});
  auto out = stream({"update", "--json"}, 1s);
  ASSERT_FALSE(out);
  EXPECT_EQ(cli_error_text(out.error()), "`tessellon update` did not answer within 1 seconds.");
}

TEST_F(StreamRunner, ALineThatIsNotUtf8IsSkippedAndTheEventsAroundItGoOn) {
  scenario({{"login",
             {{"lines", {line(R"({"type":"a"})"), {{"hex", "7b22747970ff"}}, line(R"({"type":"b"})")}},
              {"exit", 0}}}});
  auto out = stream({"login", "--json"});
  ASSERT_TRUE(out) << cli_error_text(out.error());
  EXPECT_EQ(events_, (std::vector<std::string>{"a", "b"}));
  bool warned = false;
  for (const auto& l : sink_->last_formatted()) {
    warned |= l.find("`tessellon login`: skipped a line that is not an event (not valid UTF-8)") !=
              std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST_F(StreamRunner, SpawnFailuresComeBackAsSuch) {
  // Built by hand because `stream` uses the fixture's tool, and this one needs a path that does
  // not exist.
  StreamRun run{{}, 5s, CliTool{"/nonexistent/tessellon"}, {"login"}};
  auto out =
      run_task(rt_, stream_lines(std::move(run), [](std::string_view) { return Flow::Continue; }));
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<error::Spawn>(out.error()));
}

TEST_F(StreamRunner, ALineTooLongIsSkippedWithAWarningAndTheStreamGoesOn) {
  // 1024 x 4096 is 4,194,304 bytes without a line break, four times the limit. The empty line then
  // ends it, so that "after" starts on a line of its own.
  scenario({{"login",
             {{"stdout", "{\"type\":\"before\"}\n"},
              {"stdout_repeat", {{"text", std::string(1024, 'x')}, {"count", 4096}}},
              {"lines", {line(""), line(R"({"type":"after"})")}}}}});
  auto out = stream({"login", "--json"});
  ASSERT_TRUE(out);
  EXPECT_EQ(events_, (std::vector<std::string>{"before", "after"}));
  const auto logged = sink_->last_formatted();
  // One warning for the whole line, however many reads it took.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("`tessellon login`: skipped a line longer than 1048576 bytes"),
            std::string::npos);
}

TEST(LineReader, KeepsLinesUpToItsLimitAndDropsLongerOnesAsTheyCome) {
  Runtime rt(2);
  struct Read {
    std::vector<std::string> lines;
    std::size_t dropped = 0, peak = 0;
  };
  const Read read = run_task(rt, []() -> Task<Read> {
    // At the limit, one past it, a long line read in many chunks, then short lines.
    process::Command c{"sh",
                       {"-c",
                        "printf '0123456789abcdef\\n0123456789abcdefg\\n'; "
                        "head -c 1000000 /dev/zero | tr '\\0' x; printf '\\nafter\\ntail'"}};
    auto child = co_await process::spawn(co_await asio::this_coro::executor, std::move(c));
    LineReader reader(child->take_stdout(), 16);
    Read r;
    for (;;) {
      auto line = co_await reader.next_line();
      // The result has two layers, and `**line` is valid only when both hold a value.
      if (!line || !*line) break;
      r.lines.push_back(**line);
    }
    r.dropped = reader.dropped_lines();
    r.peak = reader.peak_buffered();
    co_return r;
  }());
  // "tail" has no newline after it and still counts as a line. The 16-byte line is exactly at the
  // limit and kept.
  EXPECT_EQ(read.lines, (std::vector<std::string>{"0123456789abcdef", "after", "tail"}));
  EXPECT_EQ(read.dropped, 2u);
  // At most an unfinished line plus one chunk is held, so the million-byte line is discarded while
  // being read, not gathered first.
  EXPECT_LE(read.peak, 16 + kPipeChunk);
}

}  // namespace
}  // namespace tessellon::cli

#pragma once
// Helpers for the shell's tests: a Shell over a temporary settings file, a page sink that keeps
// what it was sent, a usage sink that keeps what was recorded, and captured log lines.

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/shell.hpp"
#include "test_support.hpp"
#include "util/logging.hpp"

namespace tessellon::testing {

struct SentPage {
  std::string label;
  std::string event;
  std::string payload;
};

class FakePageSink final : public shell::PageSink {
 public:
  std::expected<void, std::string> emit(std::string_view label, std::string_view event,
                                        std::string payload_json) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(label), std::string(event), std::move(payload_json)});
    if (fail_with_) return std::unexpected(*fail_with_);
    return {};
  }
  std::vector<SentPage> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void fail_with(std::string error) { fail_with_ = std::move(error); }

 private:
  mutable std::mutex mu_;
  std::vector<SentPage> sent_;
  std::optional<std::string> fail_with_;
};

// A Shell whose settings live in a temporary folder and whose pages and usage go to fakes.
struct ShellHarness {
  explicit ShellHarness(shell::Settings settings = {}) {
    auto file = std::make_unique<shell::SettingsFile>(dir.path() / "config" / "settings.json");
    shell::ShellInit init{
        shell::AppHandle{io.get_executor(), io.get_executor(), "1.2.4", pages},
        std::move(file),
        std::move(settings),
        usage,
        {"tessellon-app://localhost"},
        std::nullopt,
    };
    shell = shell::Shell::create(std::move(init));
  }

  TempDir dir;
  asio::io_context io;
  std::shared_ptr<FakePageSink> pages = std::make_shared<FakePageSink>();
  // A real tracker with no tool: recorded events stay in its queue for the tests to read.
  std::shared_ptr<telemetry::UsageTracker> usage = std::make_shared<telemetry::UsageTracker>(true);
  std::shared_ptr<shell::Shell> shell;
};

}  // namespace tessellon::testing

#pragma once
// The tasks of the awaited commands: each runs its body, then answers the page's call on the main
// thread, where the reply (it holds the engine's reply and the script context) is released too.
// Generic over the reply, so tests drive the same code with a stand-in.

#include <expected>
#include <string>
#include <utility>

#include "runtime/main_thread.hpp"
#include "shell/core/shell.hpp"
#include "shell/settings/settings_commands.hpp"

namespace tessellon::app {

// Answers with null on success and with the failure's text otherwise.
template <class Reply>
Task<void> answer_on_main(std::expected<void, std::string> done, Reply reply) {
  // Named first, then awaited: g++ 12 destroys a lambda with captures twice when it is made
  // inside the co_await expression.
  auto answer = [done = std::move(done), reply = std::move(reply)] {
    if (done) {
      reply.resolve(nullptr);
    } else {
      reply.reject(done.error());
    }
  };
  co_await on_main(std::move(answer));
}

template <class Reply>
Task<void> set_telemetry_call(shell::ShellRef shell, bool enabled, Reply reply) {
  auto done = co_await shell::set_telemetry(std::move(shell), enabled);
  co_await answer_on_main(std::move(done), std::move(reply));
}

}  // namespace tessellon::app

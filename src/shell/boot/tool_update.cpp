// Boot's protocol check when the tool is older than the app: the tool's own update, streamed onto
// the update-required page, and the hello that must pass afterwards.

#include <fmt/format.h>

#include "cli/release.hpp"
#include "cli/verbs.hpp"
#include "shell/boot/boot.hpp"
#include "shell/boot/boot_steps.hpp"
#include "shell/core/page_state.hpp"
#include "shell/navigation/navigation.hpp"

namespace tessellon::shell {

using telemetry::FirstRunStep;
using telemetry::StepResult;

namespace {

// `text` goes to the update-required page and `code` to the record of the first-run step.
struct UpdateFailure {
  std::string text;
  cli::ErrorCode code;
};

}  // namespace

// Runs the tool's own update and judges it by the last final event in the stream, then asks for a
// new hello, because an update that reports success may still leave a tool that does not speak the
// app's protocol. The caller gets that hello, or nothing once the page shows the error, so an
// empty result has already been reported to the user.
Task<std::optional<cli::DesktopHello>> update_tool(ShellRef shell, cli::CliTool tool,
                                                   bool first_run, MonoTime hello_started) {
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::Cli,
                                               .working = true,
                                               .progress = "Checking for a newer version…"});
  // Stays empty when the stream ends without a final event; that case gets its own branch below.
  std::optional<cli::UpdateEvent> outcome;
  // The handler refers to locals of this coroutine, so the stream has to be awaited here and
  // cannot be detached.
  cli::EventHandler<cli::UpdateEvent> handler = [&outcome, &shell](cli::UpdateEvent event) {
    namespace ev = cli::update_event;
    // These four kinds end an update. If more than one arrives, the last one counts.
    if (std::holds_alternative<ev::UpToDate>(event) || std::holds_alternative<ev::Updated>(event) ||
        std::holds_alternative<ev::RolledBack>(event) || std::holds_alternative<ev::Error>(event)) {
      outcome = event;
    }
    // Kinds without a text leave the previous progress line on the page.
    if (auto text = update_event_progress(event)) show_tool_update_progress(*shell, *text);
    return cli::Flow::Continue;
  };
  // A copy goes to the update, since `tool` is needed again for the hello.
  cli::CliTool runner = tool;
  auto run = co_await cli::update_stream(std::move(runner), std::nullopt, std::move(handler));

  std::optional<UpdateFailure> failure;
  std::optional<cli::DesktopHello> fresh;
  if (!run) {
    failure = UpdateFailure{cli::cli_error_text(run.error()), cli::cli_error_code(run.error())};
  } else if (!outcome) {
    // The run itself worked but told no result, so the error is read from what the run returned,
    // with the arguments it was called with.
    const auto error = cli::parse_tool_error(cli::request::update_stream(std::nullopt).args, *run);
    failure = UpdateFailure{cli::cli_error_text(error), cli::cli_error_code(error)};
  } else if (std::holds_alternative<cli::update_event::Updated>(*outcome) ||
             std::holds_alternative<cli::update_event::UpToDate>(*outcome)) {
    // UpToDate is checked too: the tool may be current and still not match this app.
    auto hello = co_await ask_hello(tool);
    if (!hello) {
      failure =
          UpdateFailure{cli::cli_error_text(hello.error()), cli::cli_error_code(hello.error())};
    } else if (cli::check_protocol(hello->protocol, cli::release_description().protocol) ==
               cli::ProtocolVerdict::Compatible) {
      fresh = std::move(*hello);
    } else {
      // Each verdict other than Compatible ends here, even right after a successful update.
      failure = UpdateFailure{"No newer command-line tool is available yet. Try again later.",
                              cli::ErrorCode::Incompatible};
    }
  } else if (std::holds_alternative<cli::update_event::RolledBack>(*outcome)) {
    failure = UpdateFailure{"The update was rolled back.", cli::ErrorCode::Unknown};
  } else {
    // The handler stores four kinds and three are handled above, so this `get` finds its type. A
    // new final kind needs its own branch before this one.
    const auto& error = std::get<cli::update_event::Error>(*outcome);
    failure = UpdateFailure{error.message, cli::classify_error_code(error.code)};
  }

  // Each path above sets either `fresh` or `failure`, which is why `failure` is read below without
  // a test.
  if (fresh) {
    record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Ok,
                          std::nullopt, hello_started);
    co_return fresh;
  }
  show_shell_page(*shell, view::UpdateRequired{.variant = view::UpdateRequired::Variant::Cli,
                                               .working = false,
                                               .error = failure->text});
  record_first_run_step(*shell, first_run, FirstRunStep::ProtocolCheck, StepResult::Failed,
                        failure->code, hello_started);
  co_return std::nullopt;
}

// Turns an event into the page's progress line; none means that the line stays as it is.
std::optional<std::string> update_event_progress(const cli::UpdateEvent& event) {
  namespace ev = cli::update_event;
  return std::visit(
      [](const auto& e) -> std::optional<std::string> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::Checking>) {
          return "Checking for a newer version…";
        } else if constexpr (std::is_same_v<T, ev::Downloading>) {
          // Wide enough that a huge count from the tool cannot wrap below 100.
          const auto percent =
              e.total == 0 ? 0
                           : std::min<unsigned __int128>(
                                 100, static_cast<unsigned __int128>(e.received) * 100 / e.total);
          // Whole percents, rounded down: 199 of 200 gives 99, 300 of 200 is held at 100, and an
          // unknown total of 0 gives 0 instead of a division by zero.
          return fmt::format("Downloading {} · {}%", e.version, static_cast<unsigned>(percent));
        } else if constexpr (std::is_same_v<T, ev::Verifying>) {
          return fmt::format("Verifying {}…", e.version);
        } else if constexpr (std::is_same_v<T, ev::Installing>) {
          return fmt::format("Installing {}…", e.version);
        } else if constexpr (std::is_same_v<T, ev::RestartingDaemon>) {
          return "Restarting the local service…";
        } else if constexpr (std::is_same_v<T, ev::Updated>) {
          return fmt::format("Updated to {}.", e.to);
        } else {
          return std::nullopt;
        }
      },
      event);
}

// Changes the progress line only while `main` still shows the update page, so a late event cannot
// touch a page that replaced it. The inner block releases the state lock before the page state is
// sent.
void show_tool_update_progress(Shell& shell, std::string text) {
  {
    auto model = lock_shell_state(shell);
    if (model->main_space != MainSpace::ShellPage) return;
    auto* page = std::get_if<view::UpdateRequired>(&model->main_view);
    if (page == nullptr) return;
    page->progress = std::move(text);
  }
  emit_page_state(shell, "main");
}

}  // namespace tessellon::shell

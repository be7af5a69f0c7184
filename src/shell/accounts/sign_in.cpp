/*
 * Starts a browser sign-in, follows it to its end and opens the workbench afterwards. A request
 * stores a numbered pending sign-in under the state lock, and the tool's lines then give the
 * coroutine that started the run its outcome. The re-check and the cancel work beside that run on
 * the same model, so whoever empties `pending_sign_in` first decides the ending, and a later
 * finisher finds the slot empty or holding another number. The slot is emptied before a result is
 * shown or the workbench opened.
 */
#include "shell/accounts/sign_in.hpp"

#include <algorithm>
#include <expected>
#include <utility>

#include "cli/cli_error.hpp"
#include "cli/login_events.hpp"
#include "cli/stream_runner.hpp"
#include "cli/verbs.hpp"
#include "shell/accounts/account_refresh.hpp"
#include "shell/core/page_state.hpp"
#include "shell/navigation/accounts_peer.hpp"
#include "shell/navigation/navigation.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace tessellon::shell {
namespace {

using namespace telemetry;
namespace outcome = sign_in_outcome;

// There is no default case, so a compiler that checks switches can point out an enumerator added
// later.
cli::LoginScreen tool_screen(LoginScreen screen) {
  switch (screen) {
    case LoginScreen::Signup:
      return cli::LoginScreen::Signup;
    case LoginScreen::Join:
      return cli::LoginScreen::Join;
    case LoginScreen::None:
      break;
  }
  return cli::LoginScreen::None;
}

void show_signing_in(Shell& shell, std::optional<std::string> authorize_url,
                     std::optional<std::string> error) {
  show_shell_page(shell, view::SigningIn{std::move(authorize_url), std::move(error)});
}

// Runs `login` and reads its events until the sign-in ends one way or the other. A run that
// ends without an outcome fails as the tool's failure; a JSON error among the lines that were
// no event is its explanation.
Task<std::expected<SignInOutcome, cli::CliError>> login_stream(
    ShellRef shell, cli::CliTool tool, std::uint64_t sign_in_id,
    std::optional<std::string> organisation, LoginScreen screen, OneShotReceiver cancel) {
  const cli::VerbRequest request = cli::request::login(organisation, tool_screen(screen));
  const std::string label = cli::command_label(request.args);
  // Stays empty until an event decides the sign-in; after the stream it tells a reported end from
  // a run that just stopped.
  std::optional<SignInOutcome> ended;
  std::string last_unread;
  cli::LineHandler on_line = [&](std::string_view line) {
    auto json = util::parse_json(line);
    if (!json) {
      cli::detail::warn_skipped_line(label, json.error());
      // Copied, so it can be read after the stream has ended. Each unread line replaces the one
      // before it.
      last_unread = line;
      return cli::Flow::Continue;
    }
    auto event = cli::read_login_event_json(*json);
    if (!event) {
      cli::detail::warn_skipped_line(label, event.error());
      last_unread = line;
      return cli::Flow::Continue;
    }
    return std::visit(util::Overloaded{
                          [&](cli::login_event::AuthorizeUrl& e) {
                            set_authorize_url(*shell, sign_in_id, std::move(e.url));
                            return cli::Flow::Continue;
                          },
                          [&](cli::login_event::SignedIn& e) {
                            std::optional<std::string> id;
                            if (e.organization) id = e.organization->id;
                            // An event without an organisation is still a success; the id stays
                            // empty and the landing is asked for without one.
                            ended = outcome::SignedIn{std::move(id)};
                            return cli::Flow::Stop;
                          },
                          [&](cli::login_event::Error& e) {
                            ended = outcome::Failed{std::move(e.code), std::move(e.message)};
                            return cli::Flow::Stop;
                          },
                          [](auto&) { return cli::Flow::Continue; },  // "waiting" and newer events
                      },
                      *event);
  };
  cli::StreamRun run{std::move(cancel), std::nullopt, std::move(tool), request.args};
  if (request.timeout) run.timeout = *request.timeout;
  // `on_line` refers to locals of this coroutine, which stay alive in its frame while the stream
  // is awaited.
  auto finished = co_await cli::stream_lines(std::move(run), std::move(on_line));
  // A run error, cancellation included, goes out first, even when an event had already set
  // `ended`.
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  if (ended) co_return std::move(*ended);
  finished->stdout = std::move(last_unread);
  co_return std::unexpected(cli::parse_tool_error(request.args, *finished));
}

// Gives nothing for an error without a tool payload; `sign_in_error_text` then falls back to its
// fixed text.
std::optional<std::string> tool_message(const cli::CliError& error) {
  const auto* payload = cli::tool_error_payload(error);
  return payload ? std::optional(payload->message) : std::nullopt;
}

}  // namespace

std::string sign_in_error_text(std::optional<std::string_view> text) {
  const std::string_view trimmed = text ? util::trim(*text) : std::string_view{};
  return std::string(trimmed.empty() ? kSignInDidNotFinish : trimmed);
}

std::vector<std::string> organisation_ids(const std::vector<Organisation>& organisations) {
  std::vector<std::string> ids;
  for (const auto& organisation : organisations) {
    if (organisation.id) ids.push_back(*organisation.id);
  }
  return ids;
}

std::optional<std::string> newly_signed_in(const std::vector<std::string>& now_ids,
                                           const std::vector<std::string>& before,
                                           const std::optional<std::string>& requested) {
  const auto is_new = [&](const std::string& id) {
    return std::ranges::find(before, id) == before.end();
  };
  // With `before` {a} and `now_ids` {a, b}, a request for b gives b, and so does no request. A
  // request for a gives none because a was there already, so the re-check leaves that sign-in to
  // the stream's report.
  if (requested) {
    if (std::ranges::find(now_ids, *requested) != now_ids.end() && is_new(*requested)) {
      return requested;
    }
    return std::nullopt;
  }
  for (const auto& id : now_ids) {
    if (is_new(id)) return id;
  }
  return std::nullopt;
}

void set_authorize_url(Shell& shell, std::uint64_t sign_in_id, std::string url) {
  {
    // The number is checked under the same lock as the write, so a late line from an ended run
    // can't put its URL on a newer sign-in.
    auto model = lock_shell_state(shell);
    if (!model->pending_sign_in || model->pending_sign_in->id != sign_in_id) return;
    // Kept here even when `main` shows another page, because a repeated request reads it from here
    // to bring the page back.
    model->pending_sign_in->authorize_url = url;
    auto* page = std::get_if<view::SigningIn>(&model->main_view);
    if (model->main_space != MainSpace::ShellPage || page == nullptr) return;
    page->authorize_url = std::move(url);
  }
  emit_page_state(shell, "main");
}

std::optional<PendingSignIn> take_pending_sign_in(Shell& shell, std::uint64_t sign_in_id,
                                                  bool landed_early) {
  std::optional<PendingSignIn> taken;
  {
    auto model = lock_shell_state(shell);
    if (!model->pending_sign_in || model->pending_sign_in->id != sign_in_id) return std::nullopt;
    taken = std::exchange(model->pending_sign_in, std::nullopt);
    // Set under the lock that empties the slot and before the cancel fires, so the run that ends
    // as cancelled finds its own number here and records no user cancel.
    if (landed_early) model->sign_in_landed_early = sign_in_id;
  }
  taken->cancel.fire();
  return taken;
}

Task<void> run_sign_in(ShellRef shell, std::optional<std::string> organisation, LoginScreen screen,
                       SignInVia via) {
  return run_sign_in_impl(std::move(shell), std::move(organisation), screen, via);
}

Task<void> run_sign_in_impl(ShellRef shell, std::optional<std::string> organisation,
                            LoginScreen screen, SignInVia via) {
  // The outer optional says whether a sign-in was running, the inner one whether its URL is known.
  // One that runs without a URL yet still gets its page back.
  std::optional<std::optional<std::string>> running_url;
  std::uint64_t sign_in_id = 0;
  OneShotReceiver cancel;
  {
    auto model = lock_shell_state(*shell);
    note_user_request(model->main_requests);
    const UserRequestMark asked = user_request_mark(model->main_requests);
    if (model->pending_sign_in) {
      running_url = model->pending_sign_in->authorize_url;
      // The running sign-in takes over the newer mark, which is used when it lands. The new
      // request's organisation, screen and `via` are dropped.
      model->pending_sign_in->asked = asked;
    } else {
      auto [sender, receiver] = make_one_shot();
      sign_in_id = ++model->sign_in_counter;
      model->pending_sign_in = PendingSignIn{
          .organisations_before = organisation_ids(model->organisations),
          .authorize_url = std::nullopt,
          .started_at = std::chrono::steady_clock::now(),
          .id = sign_in_id,
          .cancel = std::move(sender),
          .via = via,
          .asked = asked,
      };
      // Stays in place when the sign-in ends, so a retry can repeat it. A request that meets a
      // running sign-in does not replace it, so it keeps describing the pending one.
      model->last_sign_in_request = SignInRequest{organisation, screen};
      cancel = std::move(receiver);
    }
  }
  if (running_url) {
    // One sign-in at a time: the running one's page comes back.
    show_signing_in(*shell, std::move(*running_url), std::nullopt);
    co_return;
  }
  show_signing_in(*shell, std::nullopt, std::nullopt);
  record_usage(*shell, SignInStarted{via});

  // The outcome when no tool is available. It takes the same path as a failure the tool reports,
  // so the slot is emptied there too.
  std::expected<SignInOutcome, cli::CliError> ended =
      outcome::Failed{"NOT_READY", std::string(kToolNotReady)};
  if (auto tool = cli_tool(*shell)) {
    ended = co_await login_stream(shell, std::move(*tool), sign_in_id, std::move(organisation),
                                  screen, std::move(cancel));
  }

  if (!ended && std::holds_alternative<cli::error::Cancelled>(ended.error())) {
    // Compared by number: a 3 left by the early landing of sign-in 3 does not hide a real cancel
    // of sign-in 4.
    if (lock_shell_state(*shell)->sign_in_landed_early == sign_in_id) {
      logs::shell_auth()->info("the sign-in landed before the CLI reported it; its run was ended");
      co_return;
    }
    // `cancel_sign_in` took the sign-in and shows the workbench.
    logs::shell_auth()->info("sign-in cancelled");
    record_usage(*shell, SignInCancelled{via});
    co_return;
  }
  // Taken before a result is shown, so a run that lost the race stops here and can't replace a
  // newer page. With the slot empty, a retry starts a new run instead of returning to this one.
  std::optional<PendingSignIn> pending = take_pending_sign_in(*shell, sign_in_id);
  if (!pending) {
    logs::shell_auth()->info("a sign-in that already ended reported back; ignored");
    co_return;
  }
  if (!ended) {
    record_usage(*shell, SignInFailed{via, cli::cli_error_code(ended.error())});
    std::optional<std::string> message = tool_message(ended.error());
    show_signing_in(*shell, std::nullopt, sign_in_error_text(message));
    co_return;
  }
  if (auto* failed = std::get_if<outcome::Failed>(&*ended)) {
    logs::shell_auth()->warn("sign-in failed: {}", failed->code);
    const cli::ErrorCode category = cli::classify_error_code(failed->code);
    // A cancel reported by the tool is recorded as a cancel, yet the page still shows its message,
    // unlike a cancel from the shell.
    if (category == cli::ErrorCode::Cancelled) {
      record_usage(*shell, SignInCancelled{via});
    } else {
      record_usage(*shell, SignInFailed{via, category});
    }
    show_signing_in(*shell, std::nullopt, sign_in_error_text(failed->message));
    co_return;
  }
  std::optional<std::string> landed = std::get<outcome::SignedIn>(*ended).organisation;
  logs::shell_auth()->info("signed in");
  // Awaited before landing, so the account is asked for again before the workbench opens. `shell`
  // is copied here because the next call still needs it.
  co_await refresh_account_now(shell, true);
  co_await land_after_sign_in(std::move(shell), std::move(landed), std::move(*pending));
}

Task<void> land_after_sign_in_impl(ShellRef shell, std::optional<std::string> organisation,
                                   PendingSignIn pending) {
  const auto took = std::chrono::steady_clock::now() - pending.started_at;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  // Whole seconds with the fraction cut off: 61.9 s is recorded as 61. The lower bound of 0 keeps
  // the cast to unsigned from wrapping.
  record_usage(
      *shell, SignInCompleted{pending.via, static_cast<std::uint64_t>(std::max<long>(seconds, 0))});
  std::optional<std::string> route = workbench_path(organisation);
  co_await load_workbench(std::move(shell), std::move(route), main_ask::App{pending.asked});
}

Task<void> recheck_pending_sign_in(ShellRef shell, bool throttled) {
  return recheck_pending_sign_in_impl(std::move(shell), throttled);
}

Task<void> recheck_pending_sign_in_impl(ShellRef shell, bool throttled) {
  std::uint64_t sign_in_id = 0;
  std::vector<std::string> before;
  std::optional<std::string> requested;
  {
    auto model = lock_shell_state(*shell);
    const auto now = std::chrono::steady_clock::now();
    // The cast cuts off fractions too: 1.9 s counts as 1 and is recent, 2.0 s is not.
    const bool recent = model->last_sign_in_recheck &&
                        std::chrono::duration_cast<std::chrono::seconds>(
                            now - *model->last_sign_in_recheck) < kSignInRecheckThrottle;
    if (!model->pending_sign_in || (throttled && recent)) co_return;
    sign_in_id = model->pending_sign_in->id;
    before = model->pending_sign_in->organisations_before;
    if (model->last_sign_in_request) requested = model->last_sign_in_request->organisation;
    // Noted for unthrottled calls as well, so one of them also holds back a throttled call that
    // follows within the limit.
    model->last_sign_in_recheck = now;
  }
  if (co_await refresh_account_now(shell, true) == AccountRefresh::Unknown) co_return;
  const std::vector<std::string> now_ids =
      organisation_ids(lock_shell_state(*shell)->organisations);
  std::optional<std::string> landed = newly_signed_in(now_ids, before, requested);
  if (!landed) {
    logs::shell_auth()->info("the sign-in has not landed yet; still waiting for the browser");
    co_return;
  }
  // The number read before the refresh decides. If the run or a cancel ended this sign-in
  // meanwhile, nothing is taken and no second landing follows.
  std::optional<PendingSignIn> pending = take_pending_sign_in(*shell, sign_in_id, true);
  if (!pending) co_return;
  logs::shell_auth()->info("signed in (seen before the CLI reported it)");
  co_await land_after_sign_in(std::move(shell), std::move(landed), std::move(*pending));
}

Task<void> retry_sign_in_impl(ShellRef shell) {
  SignInRequest request = lock_shell_state(*shell)->last_sign_in_request.value_or(SignInRequest{});
  co_await run_sign_in_impl(std::move(shell), std::move(request.organisation), request.screen,
                            SignInVia::Retry);
}

Task<void> cancel_sign_in_impl(ShellRef shell) {
  // Takes the slot whatever its number and sets no early mark, so the run records a cancel. The
  // lock ends with this statement, before the cancel fires.
  std::optional<PendingSignIn> pending =
      std::exchange(lock_shell_state(*shell)->pending_sign_in, std::nullopt);
  if (pending) pending->cancel.fire();
  pending.reset();
  std::optional<std::string> path = lock_shell_state(*shell)->local_workbench_path;
  co_await load_workbench(std::move(shell), std::move(path));
}

}  // namespace tessellon::shell

// Update checks: the app half asks the release feed through the updater, the tool half asks the
// tool about itself; one check at a time, behind the update-check gate.

#include "shell/updates/update_check.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "cli/verbs.hpp"
#include "runtime/deadline.hpp"
#include "shell/boot/local_service.hpp"
#include "shell/boot/tool_locator.hpp"
#include "shell/core/updates_view.hpp"
#include "shell/notice/notice.hpp"
#include "shell/updates/app_download.hpp"
#include "shell/updates/check_decision.hpp"
#include "shell/updates/feed_address.hpp"
#include "shell/updates/update_notices.hpp"
#include "shell/updates/updater_setup.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kCheckTimedOut =
    "The update check timed out. Try again when you’re online.";

// Both fields must agree: an answer marked available but without a latest version is logged as
// "UpToDate".
std::string cli_outcome_text(const cli::UpdateCheck& answer) {
  if (answer.latest && answer.available) {
    return fmt::format("Available {{ version: \"{}\", install_method: \"{}\" }}", *answer.latest,
                       cli::install_method_name(answer.install_method));
  }
  return "UpToDate";
}

// Failures here are only logged and leave the model as it was, so a tool that is absent or fails
// does not change the result of the app half.
Task<void> tool_check_body(ShellRef shell) {
  auto tool = cli_tool(*shell);
  if (!tool) {
    logs::shell_updates()->info("CLI update check: Failed(\"{}\")", tool.error());
    co_return;
  }
  auto answer = co_await cli::update_check(*tool, std::nullopt);
  if (!answer) {
    logs::shell_updates()->info("CLI update check: Failed(\"{}\")",
                                cli::cli_error_text(answer.error()));
    co_return;
  }
  bool want_hello = false;
  {
    // This scope ends before the hello is awaited below, so the state lock is not held while the
    // coroutine is suspended.
    auto model = lock_shell_state(*shell);
    // Takes precedence over the cached hello in update_channel_is_prerelease. It can change while
    // the app half is still waiting for the feed, which is why both check_app_update and
    // run_update_check compare the channel again.
    model->prerelease_channel = is_prerelease_channel(answer->release_channel);
    if (answer->notes_url) model->changelog_url = *answer->notes_url;
    // The hello is asked for again when none is cached or the tool's version moved, say from 1.2.0
    // in the cache to 1.3.0 in this answer.
    want_hello = !model->cached_hello || model->cached_hello->cli.version != answer->current;
  }
  if (want_hello) {
    auto hello = co_await cli::desktop_hello(std::move(*tool));
    if (hello) store_hello(shell, *hello);
  }
  logs::shell_updates()->info("CLI update check: {}", cli_outcome_text(*answer));
}

// The tool half: its answer keeps the channel, the release notes and the hello current.
Task<void> tool_check(ShellRef shell, std::chrono::milliseconds limit) {
  auto body = tool_check_body(shell);
  auto timer = sleep_for(limit);
  // The first to end wins and the other is cancelled; index 1 is the timer. A slow tool can thus
  // delay the whole check by about `limit` at most.
  auto ended = co_await (std::move(body) || std::move(timer));
  if (ended.index() == 1) logs::shell_updates()->warn("CLI update check timed out");
}

// The status is kept with the channel so that run_update_check can tell whether the tool half
// switched the channel after the app half was done.
struct AppHalf {
  UpdateStatus status;
  bool prerelease = false;  // the channel right after the app half ended
};

Task<AppHalf> app_check(ShellRef shell, UpdateCheckMode mode) {
  UpdateStatus status = co_await check_app_update(shell, mode);
  co_return AppHalf{std::move(status), update_channel_is_prerelease(*shell)};
}

// Ends the run: clears the running-check flags and gives the permit back in one step under the
// lock, so a request that finds the gate busy always finds a run that will still see its wish.
// Also when the run is abandoned.
struct RunFlags {
  // Set for as long as the run still has to be ended; the destructor goes by it.
  ShellRef shell;
  std::optional<TryGate::Permit> permit;
  bool user_request = false;
  void finish() {
    {
      auto model = lock_shell_state(*shell);
      user_request = std::exchange(model->user_update_request, false);
      model->update_working = false;
      permit.reset();
    }
    // Marks the run as ended. Otherwise the destructor would call finish again and could clear the
    // flags of a run that started since.
    shell.reset();
  }
  ~RunFlags() {
    if (shell) finish();
  }
};

// Answers a request that got no permit, because another run holds the gate or an automatic check
// is not due. It starts nothing; a user's wish stays in the model for the running check, and only
// the fitting notice is shown: the offer for Ready, none for Downloading, else "checking".
Task<UpdateStatus> not_run(ShellRef shell, UpdateCheckMode mode) {
  // The flag is cleared before the notice is chosen, because plan_update_notice holds back the
  // ready offer while it is set.
  if (std::exchange(lock_shell_state(*shell)->restart_reminder_shown, false)) {
    show_update_notice(shell);
  }
  const UpdateStatus status = update_status_snapshot(*shell);
  if (mode != UpdateCheckMode::Automatic) {
    if (std::holds_alternative<update_status::Ready>(status)) {
      show_update_notice(shell);
    } else if (!std::holds_alternative<update_status::Downloading>(status)) {
      show_app_notice(shell, checking_notice());
    }
  }
  co_return status;
}

}  // namespace

// The channel from the latest tool check comes first, then the one in the cached hello; with
// neither, the app asks the stable feed.
bool update_channel_is_prerelease(Shell& shell) {
  auto model = lock_shell_state(shell);
  if (model->prerelease_channel) return *model->prerelease_channel;
  if (model->cached_hello) return is_prerelease_channel(model->cached_hello->cli.release_channel);
  return false;
}

namespace detail {

// Runs in rounds: pick the channel, use a remembered offer if there is one, else ask the feed
// against a timer, then let decide_after_feed choose the step. The outcome goes into the model
// through show_download_notice or download_app_update, and the matching status is returned.
Task<UpdateStatus> check_app_update(ShellRef shell, UpdateCheckMode mode) {
  // A running download keeps its status; going on could overwrite it with the result of a new
  // check.
  if (auto status = update_status_snapshot(*shell);
      std::holds_alternative<update_status::Downloading>(status)) {
    co_return status;
  }
  auto setup = updater_setup(*shell);
  // The error is itself a status, so it is both shown and returned.
  if (!setup) {
    show_download_notice(shell, setup.error());
    co_return setup.error();
  }
  // A channel change while the feed answered asks again; a few rounds at most.
  for (int round = 0;; ++round) {
    // Read once per round, so the remembered offer, the feed request and the comparison after the
    // answer all use the same value.
    const bool prerelease = update_channel_is_prerelease(*shell);
    if (mode == UpdateCheckMode::Download) {
      // Taking the offer out of the model means it is used once. One found on the other channel is
      // dropped here and the feed is asked instead.
      auto available = std::exchange(lock_shell_state(*shell)->available_update, std::nullopt);
      if (available && available->prerelease == prerelease) {
        co_return co_await shell::download_app_update(shell, std::move(available->update),
                                                      prerelease);
      }
    }
    // Set before the answer is known, so a check that fails or times out also counts as the last
    // one.
    lock_shell_state(*shell)->last_update_check = std::chrono::system_clock::now();
    updater::UpdaterConfig config = setup->config(prerelease);
    auto check = updater::check_for_update(shell->app.blocking_executor, std::move(config),
                                           shell->update_transfers);
    auto timer = sleep_for(update_timing(*shell).check_limit);
    auto answered = co_await (std::move(check) || std::move(timer));

    // Starts as a successful answer without a record. A release with no build for this platform
    // leaves it so, and is handled as nothing found rather than as a failed check.
    FeedAnswer answer = std::optional<updater::UpdateRecord>{};
    if (answered.index() == 1) {
      answer = std::unexpected(std::string(kCheckTimedOut));
    } else if (auto& result = std::get<0>(answered); !result) {
      if (result.error().kind == updater::UpdaterError::Kind::PlatformMissing) {
        logs::shell_updates()->info("the release holds no build for this platform: {}",
                                    result.error().message);
      } else {
        answer = std::unexpected(std::move(result.error().message));
      }
    } else {
      answer = std::move(*result);
    }
    // Ended because the app quits: nothing to report.
    if (shell->update_transfers->aborted()) co_return update_status_snapshot(*shell);
    // Rounds 0 and 1 may ask again; round 2 keeps its answer even if the channel moved once more,
    // so the feed is asked three times at most.
    if (update_channel_is_prerelease(*shell) != prerelease && round < 2) continue;

    std::optional<std::string> downloaded;
    UpdateStatus status;
    bool user_request = false;
    {
      // Read only now, after the wait, so a user request made while the feed was answering still
      // turns the result into a download.
      auto model = lock_shell_state(*shell);
      if (model->downloaded_update) downloaded = model->downloaded_update->update.version;
      status = model->update_status;
      user_request = model->user_update_request;
    }
    const bool download = user_request || settings_snapshot(*shell).auto_download_updates;
    CheckStep step = decide_after_feed(downloaded, status, std::move(answer), download);

    if (auto* fail = std::get_if<check_step::Fail>(&step)) {
      UpdateStatus failed = update_status::Failed{std::move(fail->message)};
      show_download_notice(shell, failed);
      co_return failed;
    }
    if (std::holds_alternative<check_step::NothingNew>(step)) {
      // Without this, a later Download request could fetch a build that the feed no longer offers.
      lock_shell_state(*shell)->available_update.reset();
      show_download_notice(shell, update_status::UpToDate{});
      co_return UpdateStatus(update_status::UpToDate{});
    }
    if (auto* get = std::get_if<check_step::Download>(&step)) {
      co_return co_await shell::download_app_update(shell, std::move(get->record), prerelease);
    }
    if (auto* offer = std::get_if<check_step::Offer>(&step)) {
      // The version is copied out before the record is moved into the model below.
      UpdateStatus available = update_status::Available{offer->record.version};
      // Remembered with its channel, so a Download request can start at once without asking the
      // feed again.
      lock_shell_state(*shell)->available_update =
          AvailableUpdate{std::move(offer->record), prerelease};
      show_download_notice(shell, available);
      co_return available;
    }
    // The last kind of step; std::get would throw on any other, so a new kind needs its own branch
    // above.
    auto& keep = std::get<check_step::KeepDownloaded>(step);
    if (keep.warning) logs::shell_updates()->warn("{}", *keep.warning);
    if (keep.status) show_download_notice(shell, *keep.status);
    co_return update_status_snapshot(*shell);
  }
}

// Notes the request, tries the gate, runs both halves side by side, repeats the app half where the
// channel or a user's wish calls for it, then ends the run and shows the closing notice. Without a
// permit it hands over to not_run.
Task<UpdateStatus> run_update_check(ShellRef shell, UpdateCheckMode mode) {
  const auto now = std::chrono::system_clock::now();
  std::optional<TryGate::Permit> permit;
  {
    auto model = lock_shell_state(*shell);
    // Noted before the gate is tried and under the same lock, so a run that already holds the gate
    // sees the wish before it finishes. Forgetting the dismissal lets an offer the user closed
    // earlier appear again.
    if (mode != UpdateCheckMode::Automatic) {
      model->user_update_request = true;
      model->dismissed_update_notice.reset();
    }
    permit = shell->update_check_gate.try_acquire();
    // An automatic run that is not due gives the permit straight back; requests by the user skip
    // the due test.
    if (permit && mode == UpdateCheckMode::Automatic &&
        !update_check_due(model->last_update_check, now)) {
      permit.reset();
    }
    if (permit) {
      model->last_update_check = now;
      model->update_working = true;
    }
  }
  if (!permit) co_return co_await not_run(shell, mode);

  // Made before the first await of the run, so a run abandoned at a suspension still clears its
  // flags and frees the gate.
  RunFlags flags{shell, std::move(permit)};
  publish_updates(shell);
  // A build that is ready keeps its restart offer on screen instead of being replaced by
  // "checking".
  if (mode == UpdateCheckMode::Check &&
      !std::holds_alternative<update_status::Ready>(update_status_snapshot(*shell))) {
    clear_update_notice(shell);
    show_app_notice(shell, checking_notice());
  }

  auto app = app_check(shell, mode);
  auto tool = tool_check(shell, update_timing(*shell).tool_check_limit);
  // Waits for both halves. The tool half yields no value, so the result is the app half's alone.
  AppHalf half = co_await (std::move(app) && std::move(tool));
  UpdateStatus status = std::move(half.status);
  // If the app half asked the stable feed and the tool then reported "beta", the status belongs to
  // the wrong channel, so the feed is asked again.
  if (update_channel_is_prerelease(*shell) != half.prerelease) {
    status = co_await shell::check_app_update(shell, mode);
  }

  // A user request that arrived while this run decided downloads what it found.
  for (int round = 0; round < 3; ++round) {
    {
      auto model = lock_shell_state(*shell);
      // Leaves the loop unless a wish meets an Available status. The lock is released at the end
      // of this block, before the download is awaited.
      if (!model->user_update_request ||
          !std::holds_alternative<update_status::Available>(status)) {
        break;
      }
    }
    status = co_await shell::check_app_update(shell, UpdateCheckMode::Download);
  }
  // Must come before the notices: finish takes the wish out of the model into flags.user_request,
  // which decides what is shown below.
  flags.finish();

  const bool reminder = std::exchange(lock_shell_state(*shell)->restart_reminder_shown, false);
  if (flags.user_request) {
    // Available, Ready and DownloadFailed have no closing notice of their own, so the offer is
    // chosen from the model's status instead.
    if (auto notice = end_of_check_notice(status, shell->app.package_version)) {
      show_app_notice(shell, std::move(*notice));
    } else {
      show_update_notice(shell);
    }
  } else if (reminder) {
    show_update_notice(shell);
  }
  // Published a second time because update_working is now cleared.
  publish_updates(shell);
  co_return status;
}

Task<void> download_after_enable_task(ShellRef shell) {
  // An automatic run is subject to update_check_due, so the time of the last check is forgotten
  // first.
  lock_shell_state(*shell)->last_update_check.reset();
  const UpdateStatus status = co_await shell::run_update_check(shell, UpdateCheckMode::Automatic);
  logs::shell_updates()->info("download after turning automatic downloads on: {}",
                              check_end_text(*shell, status));
}

}  // namespace detail

// A first look that avoids starting a task for nothing. run_update_check tests the gate and the
// due time again under the lock, so two tasks started close together do not both check.
void maybe_check_for_updates(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->boot_phase != BootPhase::Ready || !model->automatic_checks ||
        model->update_working) {
      return;
    }
    if (!update_check_due(model->last_update_check, std::chrono::system_clock::now())) return;
  }
  // The shell is passed as a parameter, not captured: parameters live in the coroutine's frame,
  // while captures would be gone with the temporary lambda.
  spawn_detached(shell->app.executor, [](ShellRef shell) -> Task<void> {
    const UpdateStatus status = co_await run_update_check(shell, UpdateCheckMode::Automatic);
    logs::shell_updates()->info("app update check: {}", check_end_text(*shell, status));
  }(shell));
}

}  // namespace tessellon::shell

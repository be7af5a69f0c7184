/*
 * Checks the state the shell's parts share (the named locks, the context epoch and the settings
 * file) and the functions that change it. Most tests build a ShellHarness, act through one free
 * function, and read back the model, the queued usage events or the saved file. Saves from
 * settings commands and from the switch to this machine wait on the harness's io context, so
 * nothing reaches the disk until a test polls or runs it; finish_first_run writes before it
 * returns. The race tests start several threads against one shell. The updater error mapping and
 * the exit flush are tested without a shell.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "runtime/deadline.hpp"
#include "shell/boot/first_run.hpp"
#include "shell/core/updater_error_code.hpp"
#include "shell/exit/exit_flush.hpp"
#include "shell/exit/exit_work.hpp"
#include "shell/navigation/navigation.hpp"
#include "shell/notice/settings_save_report.hpp"
#include "shell/settings/settings_commands.hpp"
#include "shell_test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using testing::ShellHarness;

TEST(ShellState, StartValues) {
  ShellHarness h;
  Shell& s = *h.shell;
  {
    // The guard lives for this block only, so the checks after it start with the model unlocked.
    auto m = lock_shell_state(s);
    EXPECT_EQ(m->boot_phase, BootPhase::NotStarted);
    EXPECT_EQ(m->main_space, MainSpace::ShellPage);
    EXPECT_TRUE(std::holds_alternative<view::Blank>(m->main_view));
    EXPECT_EQ(m->zoom, 1.0);
    // Until setup has looked for the updater key, no check is claimed.
    EXPECT_TRUE(std::holds_alternative<update_status::NotConfigured>(m->update_status));
    EXPECT_EQ(m->epoch, 0u);
    EXPECT_FALSE(m->cached_hello);
    EXPECT_FALSE(m->updated_notice_pending);
  }
  // The epoch exists twice, in the model and in this watched value; both start at 0 and must stay
  // equal.
  EXPECT_EQ(s.context_epoch.borrow(), 0u);
  EXPECT_FALSE(s.quit_handled);
  EXPECT_FALSE(s.update_check_gate.is_taken());
  EXPECT_EQ(s.menu_handles.get(), nullptr);
  EXPECT_FALSE(login_path(s));
  EXPECT_EQ(s.nav.read()->allowed_origins, std::vector<std::string>{"tessellon-app://localhost"});
  EXPECT_EQ(s.settings_path, h.dir.path() / "config" / "settings.json");
}

// A lock's name is also the text of its LockPoisoned error, as the poisoning test below relies on
// for "settings".
TEST(ShellState, LocksCarryTheirNames) {
  ShellHarness h;
  EXPECT_EQ(h.shell->model.name(), "shell state");
  EXPECT_EQ(h.shell->settings.name(), "settings");
  EXPECT_EQ(h.shell->nav.name(), "nav");
  EXPECT_EQ(h.shell->cli.name(), "cli");
  EXPECT_EQ(h.shell->path_env.name(), "path env");
}

TEST(ShellState, ToolIsNotReadyUntilBootLocatesIt) {
  ShellHarness h;
  auto before = cli_tool(*h.shell);
  // A missing tool is reported as an error value, not thrown.
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "The tessellon command-line tool is not ready yet.");

  // Filling the cli slot is all that makes the tool ready; cli_tool then returns an equal value,
  // arguments and optional fields included.
  const cli::CliTool tool{"/opt/tessellon", {"--flag"}, "/usr/bin", std::nullopt};
  *h.shell->cli.write() = tool;
  auto after = cli_tool(*h.shell);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, tool);
}

TEST(ShellState, APanicUnderSettingsStopsEveryLaterSettingsAccess) {
  ShellHarness h;
  // The exception leaves the closure while the lock is held. That poisons the lock, and the
  // exception still reaches the caller.
  EXPECT_THROW(h.shell->settings.with([](Settings&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  try {
    settings_snapshot(*h.shell);
    FAIL() << "the poisoned lock was taken";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "settings");
  }
  // Writers are stopped like readers, even when the change itself would do nothing.
  EXPECT_THROW(change_settings(*h.shell, [](Settings&) {}), LockPoisoned);
  // The other locks are not affected.
  EXPECT_NO_THROW(lock_shell_state(*h.shell));
}

TEST(ShellState, EachBumpOfTheEpochEndsAWatcherOfThePreviousOne) {
  ShellHarness h;
  Runtime rt(2);
  // Subscribed before the first bump and not read until the end, to show what a slow watcher sees.
  auto rx = h.shell->context_epoch.subscribe();
  // A task of the context before the switch: it ends when the epoch changes.
  auto ended = asio::co_spawn(
      task_strand(rt.executor()),
      [](auto rx) -> Task<std::uint64_t> {
        // The receiver is a parameter, so the coroutine keeps it alive. As a capture it would sit
        // in the temporary lambda, which is gone while the coroutine is still suspended.
        co_await rx.changed();
        co_return rx.borrow();
      }(h.shell->context_epoch.subscribe()),
      asio::use_future);
  // Still waiting after 50 ms: the task ends on a change, not on finding a value.
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);

  EXPECT_EQ(bump_context_epoch(*h.shell), 1u);
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  // borrow reads whatever is newest when the task resumes, so the check is only a lower bound.
  EXPECT_GE(ended.get(), 1u);

  EXPECT_EQ(bump_context_epoch(*h.shell), 2u);
  EXPECT_EQ(lock_shell_state(*h.shell)->epoch, 2u);
  EXPECT_TRUE(rx.has_changed());
  // A watcher that slept through epoch 1 gets the newest value, 2, and not a queue of missed ones.
  EXPECT_EQ(rx.borrow_and_update(), 2u);
}

TEST(SwitchToThisMachine, DropsTheConnectionAndForgetsItAsTheLastOne) {
  Settings settings;
  // The connection leaves traces in three places: the saved settings, the model, and the origin in
  // nav. The switch has to clear them all.
  settings.last_connection = "box";
  ShellHarness h(settings);
  {
    auto model = lock_shell_state(*h.shell);
    model->remote_connection = RemoteConnection{.connection_id = "box", .origin = "http://127.0.0.1:5000/"};
    model->distant_path = "/o/acme";
  }
  h.shell->nav.write()->distant_origin = "http://127.0.0.1:5000/";
  auto rx = h.shell->context_epoch.subscribe();
  switch_to_this_machine(h.shell);
  h.io.poll();  // the save handed to the blocking pool
  {
    auto model = lock_shell_state(*h.shell);
    EXPECT_FALSE(model->remote_connection);
    EXPECT_FALSE(model->distant_path);
    EXPECT_EQ(model->epoch, 1u);
  }
  // One switch raises the epoch exactly once, and the published value matches the model's.
  EXPECT_EQ(rx.borrow_and_update(), 1u);
  EXPECT_FALSE(h.shell->nav.read()->distant_origin);
  EXPECT_EQ(settings_snapshot(*h.shell).last_connection, std::nullopt);
  // Reads the file back, because clearing only the settings in memory would bring "box" back at
  // the next start.
  const auto saved = parse_settings_text(testing::read_file(h.shell->settings_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->last_connection, std::nullopt);

  // Already on This machine: nothing changes, nothing is written.
  std::filesystem::remove(h.shell->settings_path);
  // The file was just deleted, so a needless save would show by creating it again.
  switch_to_this_machine(h.shell);
  h.io.poll();
  EXPECT_EQ(lock_shell_state(*h.shell)->epoch, 1u);
  EXPECT_FALSE(std::filesystem::exists(h.shell->settings_path));
}

TEST(SwitchToThisMachine, WatchersSeeTheEpochsInOrderWhoeverBumpsThem) {
  ShellHarness h;
  std::atomic<bool> done{false};
  std::atomic<bool> went_back{false};
  // Watches without taking the model lock and notes any step backwards. If a new epoch were
  // published separately from the step that raises it, one thread could publish 7 before another
  // publishes 6, and a watcher would see time run back.
  std::thread watcher([&] {
    std::uint64_t last = 0;
    while (!done) {
      const std::uint64_t now = h.shell->context_epoch.borrow();
      if (now < last) went_back = true;
      last = now;
    }
  });
  std::vector<std::thread> bumpers;
  for (int t = 0; t < 4; ++t) {
    bumpers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Threads 0 and 2 switch while 1 and 3 bump directly, so both ways of raising the epoch
        // race each other.
        if (t % 2 == 0) {
          // A switch with nothing to leave changes nothing, so a pending connection is set first.
          // The other switching thread may clear it in between, so the number of bumps is not
          // fixed and the last check compares the two counters instead of expecting a total.
          lock_shell_state(*h.shell)->connecting_id = "box";
          switch_to_this_machine(h.shell);
        } else {
          bump_context_epoch(*h.shell);
        }
      }
    });
  }
  for (auto& b : bumpers) b.join();
  // Set only after the bumpers have been joined, so the watcher runs through the whole race;
  // without it the join below would never return.
  done = true;
  watcher.join();
  EXPECT_FALSE(went_back);
  EXPECT_EQ(h.shell->context_epoch.borrow(), lock_shell_state(*h.shell)->epoch);
}

TEST(ShellState, MenuHandlesAreSetOnce) {
  SetOnce<int> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.set(1));
  // A second set is refused and leaves the first value in place, so a pointer already handed out
  // still reads 1.
  EXPECT_FALSE(slot.set(2));
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_EQ(*slot.get(), 1);
}

TEST(FinishFirstRun, RacingCallersRecordTheLandingOnce) {
  ShellHarness h;
  // Puts the start of the step 5 s into the past, so the recorded duration must be at least 5000
  // ms without the test having to wait.
  lock_shell_state(*h.shell)->step_started_at = std::chrono::steady_clock::now() - 5s;
  constexpr int kCallers = 8;
  std::barrier start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      // Holds each thread until all eight have arrived, so that the calls really overlap and more
      // than one may find the first run unfinished.
      start.arrive_and_wait();
      finish_first_run(*h.shell);
    });
  }
  for (auto& c : callers) c.join();

  const auto events = h.usage->queued_events();
  // Eight calls, one event: a check and a separate later write of first_run_done would let several
  // callers through.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app.first_run_step");
  const auto& props = events[0].properties;
  EXPECT_EQ(props.at("step"), telemetry::PropertyValue("landed"));
  EXPECT_EQ(props.at("result"), telemetry::PropertyValue("ok"));
  ASSERT_TRUE(props.contains("duration_ms"));
  EXPECT_GE(std::get<std::uint64_t>(props.at("duration_ms")), 5000u);
  // The recorder also clears the step clock, so its time cannot be counted for a second step.
  EXPECT_FALSE(lock_shell_state(*h.shell)->step_started_at);
  EXPECT_TRUE(settings_snapshot(*h.shell).first_run_done);
  // Nothing has run the harness's io context, so the file can only exist because finish_first_run
  // saves before it returns.
  EXPECT_TRUE(
      parse_settings_text(testing::read_file(h.shell->settings_path)).value().first_run_done);
}

TEST(FinishFirstRun, WithoutAStepClockNoDurationIsRecorded) {
  ShellHarness h;
  finish_first_run(*h.shell);
  const auto events = h.usage->queued_events();
  ASSERT_EQ(events.size(), 1u);
  // The key is left out altogether; a 0 would look like a real, instant step.
  EXPECT_FALSE(events[0].properties.contains("duration_ms"));
}

TEST(FinishFirstRun, AFinishedRunWritesAndRecordsNothing) {
  Settings done;
  // The flag is already set in the starting settings, so the call has nothing to do. The missing
  // file further down proves that no save took place.
  done.first_run_done = true;
  ShellHarness h(done);
  finish_first_run(*h.shell);
  EXPECT_TRUE(h.usage->queued_events().empty());
  EXPECT_FALSE(std::filesystem::exists(h.shell->settings_path));
}

TEST(FinishFirstRun, AFailedSaveIsLoggedShownAndTheStepStillRecorded) {
  ShellHarness h;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(h.shell->settings_path);
  testing::LogCapture log;
  finish_first_run(*h.shell);
  // The failed save does not roll back the change in memory, so this run of the app goes on as
  // finished and the event is still queued.
  EXPECT_TRUE(settings_snapshot(*h.shell).first_run_done);
  EXPECT_EQ(h.usage->queued_events().size(), 1u);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // Only the start is compared, as the reason after the last colon depends on the system.
    return l.starts_with("error: could not save " + h.shell->settings_path.string() + ": ");
  })) << ::testing::PrintToString(lines);
  // The user hears of it too: the change lasts only until the app quits.
  const auto notice = lock_shell_state(*h.shell)->current_notice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, kSettingsNotSavedTitle);
  ASSERT_TRUE(notice->body);
  // The apostrophe is the typographic one, U+2019; a plain one in the notice would not match.
  EXPECT_TRUE(notice->body->starts_with("Tessellon couldn\u2019t write " +
                                        h.shell->settings_path.string() + ": "))
      << *notice->body;
  EXPECT_TRUE(notice->danger);
}

TEST(SettingsCommands, AFailedSaveKeepsTheChangeAndTellsTheUser) {
  ShellHarness h;
  // A folder at the file's path again makes the save fail.
  std::filesystem::create_directories(h.shell->settings_path);
  SettingsPatch patch;
  patch.os_notifications = false;
  update_settings(h.shell, patch);
  EXPECT_FALSE(settings_snapshot(*h.shell).os_notifications);
  // The command does not wait on the disk: the save runs on the blocking pool.
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice);
  // Runs the queued save, which fails here; the notice appears only now.
  h.io.run();
  const auto notice = lock_shell_state(*h.shell)->current_notice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, kSettingsNotSavedTitle);
}

TEST(SettingsCommands, ASaveThatWorksShowsNothing) {
  ShellHarness h;
  // Even a patch that sets no field leads to a save, so the file must exist afterwards.
  update_settings(h.shell, SettingsPatch{});
  h.io.run();
  EXPECT_TRUE(std::filesystem::exists(h.shell->settings_path));
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice);
}

// A save still queued on the blocking pool when the app quits is written by the exit work; the
// queued copy, older, then changes nothing.
TEST(SettingsCommands, ASaveStillQueuedAtQuitIsWrittenByTheExitWork) {
  ShellHarness h;
  SettingsPatch patch;
  patch.os_notifications = false;
  update_settings(h.shell, patch);
  // The io context has not run yet: the change is in memory and marked unsaved, but not on disk.
  EXPECT_FALSE(std::filesystem::exists(h.shell->settings_path));
  EXPECT_TRUE(h.shell->settings_file->has_unsaved());
  // Writes on the calling thread and does not need the io context, which may no longer run when
  // the app exits.
  save_unsaved_settings(*h.shell);
  EXPECT_FALSE(h.shell->settings_file->has_unsaved());
  EXPECT_FALSE(read_settings(h.shell->settings_path).settings.os_notifications);
  // Now the overtaken save gets its turn; it must neither alter the file nor raise a notice.
  h.io.run();
  EXPECT_FALSE(read_settings(h.shell->settings_path).settings.os_notifications);
  EXPECT_FALSE(lock_shell_state(*h.shell)->current_notice);
}

TEST(UpdaterErrorCode, MapsEachFailureToItsCategory) {
  using Kind = updater::UpdaterError::Kind;
  using cli::ErrorCode;
  struct Case {
    updater::UpdaterError failure;
    ErrorCode expected;
  };
  // An Io failure is judged by its system error: permission_denied has a category of its own,
  // while no_space_on_device ends as Unknown. The other rows carry an empty error code, so there
  // the kind decides.
  const Case cases[] = {
      {{Kind::Io, "", std::make_error_code(std::errc::permission_denied)},
       ErrorCode::PermissionDenied},
      {{Kind::Io, "", std::make_error_code(std::errc::no_space_on_device)}, ErrorCode::Unknown},
      {{Kind::BadFeed, "", {}}, ErrorCode::NotFound},
      {{Kind::PlatformMissing, "", {}}, ErrorCode::NotFound},
      {{Kind::NotSelfUpdating, "", {}}, ErrorCode::Incompatible},
      {{Kind::Http, "", {}}, ErrorCode::Network},
      {{Kind::Network, "", {}}, ErrorCode::Network},
      {{Kind::AddressRefused, "", {}}, ErrorCode::Rejected},
      {{Kind::TooLarge, "", {}}, ErrorCode::Rejected},
      {{Kind::SignatureUndecodable, "", {}}, ErrorCode::Rejected},
      {{Kind::SignatureInvalid, "", {}}, ErrorCode::Rejected},
      {{Kind::SignedVersionMismatch, "", {}}, ErrorCode::Rejected},
      {{Kind::SignedVersionMissing, "", {}}, ErrorCode::Rejected},
      {{Kind::Other, "", {}}, ErrorCode::Unknown},
  };
  for (const auto& c : cases) {
    // The kind is printed as a number to tell which row failed.
    EXPECT_EQ(updater_error_code(c.failure), c.expected) << static_cast<int>(c.failure.kind);
  }
}

TEST(FlushUsageAtExit, BlocksUntilTheFlushHasRun) {
  Runtime rt(2);
  std::atomic<bool> ran{false};
  // The result tells whether the flush was dropped. The coroutine sleeps 30 ms before it sets the
  // flag, so a call that returned without waiting would leave it false. It gets the flag by
  // reference, which is sound only because the call blocks until the coroutine is done.
  const bool dropped = flush_usage_at_exit(rt.context(), [](std::atomic<bool>& ran) -> Task<void> {
    co_await sleep_for(30ms);
    ran = true;
  }(ran));
  EXPECT_FALSE(dropped);
  EXPECT_TRUE(ran);
}

TEST(FlushUsageAtExit, AStoppedRuntimeDropsTheFlush) {
  Runtime rt(2);
  // After this nothing would run the coroutine, so the call has to give up and return true;
  // waiting would hang the exit. The flag stays false because the body never starts.
  rt.shutdown();
  std::atomic<bool> ran{false};
  const bool dropped = flush_usage_at_exit(rt.context(), [](std::atomic<bool>& ran) -> Task<void> {
    ran = true;
    co_return;
  }(ran));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessellon::shell

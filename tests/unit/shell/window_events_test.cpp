// What window events do: the catch-up when `main` gains focus (the 5 s gate of the local-service
// check, the restart reminder) and closing `main`, which ends the app through the exit work.

#include "shell/exit/window_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "shell/exit/exit_work.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;

// Takes the state only for this one read and returns a copy, so the caller holds nothing when it
// next calls into the shell.
std::optional<MonoTime> last_check(Shell& shell) {
  return lock_shell_state(shell)->last_focus_health_check;
}

// The time stamp is the witness for a check: it changes when a focus event starts one and stays as
// it was otherwise. The harness's io context is not run here, so on_window_focus must set the
// stamp before it returns.
TEST(MainFocus, TheLocalServiceIsCheckedOnlyWhenBootIsReadyAndAtMostOnceInFiveSeconds) {
  testing::ShellHarness h;
  lock_shell_state(*h.shell)->boot_phase = BootPhase::Running;
  on_window_focus(h.shell, "main", true);
  EXPECT_FALSE(last_check(*h.shell)) << "no check while boot runs";

  lock_shell_state(*h.shell)->boot_phase = BootPhase::Ready;
  on_window_focus(h.shell, "settings", true);
  EXPECT_FALSE(last_check(*h.shell)) << "only main's focus starts a check";
  // The last argument says whether focus was gained; losing it must not start a check, even for
  // main.
  on_window_focus(h.shell, "main", false);
  EXPECT_FALSE(last_check(*h.shell));
  on_window_focus(h.shell, "main", true);
  ASSERT_TRUE(last_check(*h.shell));

  // Focus again 3 s after the last check: none; 6 s after it: another.
  const MonoTime three_ago = std::chrono::steady_clock::now() - 3s;
  // Planting an old stamp stands in for waiting. The exact comparison below then proves that the
  // event left it untouched.
  lock_shell_state(*h.shell)->last_focus_health_check = three_ago;
  on_window_focus(h.shell, "main", true);
  EXPECT_EQ(last_check(*h.shell), three_ago);

  const MonoTime six_ago = std::chrono::steady_clock::now() - 6s;
  lock_shell_state(*h.shell)->last_focus_health_check = six_ago;
  on_window_focus(h.shell, "main", true);
  // A new stamp lies at least 6 s after six_ago, so the 5 s margin passes; an untouched stamp
  // would equal six_ago and fail.
  EXPECT_GT(*last_check(*h.shell), six_ago + 5s);
}

// The reminder needs a ready update, a due check and a free check gate at once. Each case that
// expects none breaks just one of these.
TEST(MainFocus, AReadyUpdateRemindsOnlyWhenACheckIsDueAndNoneRuns) {
  struct Case {
    const char* name;
    UpdateStatus status;
    std::optional<WallTime> last_update_check;
    bool check_running;
    bool reminds;
  };
  const WallTime now = std::chrono::system_clock::now();
  // The 5 and 20 minute rows lie on either side of the interval after which a check is due,
  // without fixing its exact length.
  const std::vector<Case> cases = {
      {"ready, never checked", update_status::Ready{"1.3.0"}, std::nullopt, false, true},
      {"ready, checked 20 min ago", update_status::Ready{"1.3.0"}, now - 20min, false, true},
      {"ready, checked 5 min ago", update_status::Ready{"1.3.0"}, now - 5min, false, false},
      {"ready, a check runs", update_status::Ready{"1.3.0"}, std::nullopt, true, false},
      {"only available", update_status::Available{"1.3.0"}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ShellHarness h;
    {
      // The inner block gives the state back before the focus event, which needs it too.
      auto model = lock_shell_state(*h.shell);
      model->boot_phase = BootPhase::Ready;
      model->automatic_checks = true;
      model->update_status = c.status;
      model->last_update_check = c.last_update_check;
    }
    // The permit is declared outside the condition so that it lives to the end of the pass;
    // released sooner, the gate would be free again when focus arrives.
    std::optional<TryGate::Permit> running;
    if (c.check_running) running = h.shell->update_check_gate.try_acquire();
    on_window_focus(h.shell, "main", true);
    EXPECT_EQ(lock_shell_state(*h.shell)->restart_reminder_shown, c.reminds);
  }
}

TEST(MainFocus, WhileBootRunsOnlyASignInInProgressIsRechecked) {
  for (const bool signing_in : {true, false}) {
    SCOPED_TRACE(signing_in ? "the signing-in page shows" : "another page shows");
    testing::ShellHarness h;
    {
      auto model = lock_shell_state(*h.shell);
      model->boot_phase = BootPhase::Running;
      // A ready update with a check due would remind once boot is ready; not before.
      model->automatic_checks = true;
      model->update_status = update_status::Ready{"1.3.0"};
      model->main_space = MainSpace::ShellPage;
      model->main_view = signing_in ? View{view::SigningIn{}} : View{view::Blank{}};
      // A sign-in is pending in both passes, so only the page shown decides whether it is
      // rechecked.
      model->pending_sign_in = PendingSignIn{};
    }
    on_window_focus(h.shell, "main", true);
    // Runs work that the focus event queued on the io context, so the absence of a recheck is
    // judged after that work had its chance.
    h.io.run_for(2s);
    auto model = lock_shell_state(*h.shell);
    EXPECT_EQ(model->last_sign_in_recheck.has_value(), signing_in);
    EXPECT_FALSE(model->restart_reminder_shown);
    EXPECT_FALSE(model->last_focus_health_check);
  }
}

// A sender in place of the tool: keeps what each hand-over carried.
struct SentBatches {
  // The sender may run on a runtime thread while the test reads from its own, so both sides take
  // this lock.
  std::mutex mu;
  std::vector<std::string> batches;
  // Joins the batches, so a search does not depend on how the events were split between
  // hand-overs.
  std::string all() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& b : batches) out += b;
    return out;
  }
};

// Uses its own shell instead of the harness, because it needs a working exit callback and a
// tracker that really hands events over.
TEST(WindowClose, ClosingMainEndsTheAppWithZeroThroughTheExitWorkAndOtherWindowsOnlyClose) {
  Runtime rt(2);
  SentBatches sent;
  telemetry::TrackerOptions options;
  options.sender = [&sent](
                       cli::CliTool,
                       std::string events) -> Task<std::expected<cli::TrackResult, cli::CliError>> {
    {
      std::lock_guard lock(sent.mu);
      sent.batches.push_back(std::move(events));
    }
    co_return cli::TrackResult{1, 0, false};
  };
  auto usage = std::make_shared<telemetry::UsageTracker>(false, std::move(options));
  // The harness's tracker has no tool and keeps its events queued; naming one here lets them reach
  // the sender above.
  usage->set_usage_sink(true, cli::CliTool{"tessellon", {}, {}, {}});

  // The application: an exit request delivers its exit events, as the desktop layer does.
  std::vector<int> codes;
  // Declared empty before the exit callback, which captures it by reference. Shell::create fills
  // it below, so the callback must not run before then.
  ShellRef shell;
  testing::TempDir dir;
  ShellInit init{AppHandle{rt.executor(), rt.blocking_executor(), "1.2.4",
                           std::make_shared<testing::FakePageSink>(),
                           [&codes, &shell](int code) {
                             // Both exit events are delivered inside the exit request, so the exit
                             // work has run by the time the close handler returns.
                             codes.push_back(code);
                             on_run_event(shell, RunEvent::ExitRequested);
                             on_run_event(shell, RunEvent::Exit);
                           }},
                 std::make_unique<SettingsFile>(dir / "settings.json"),
                 Settings{},
                 usage,
                 {"tessellon-app://localhost"},
                 std::nullopt};
  shell = Shell::create(std::move(init));

  for (const char* label : {"settings", "agents", "notice"}) {
    on_window_close_requested(shell, label);
  }
  EXPECT_TRUE(codes.empty());
  EXPECT_FALSE(shell->quit_handled);

  on_window_close_requested(shell, "main");
  // Comparing the whole list checks the code and also that exit was requested just once.
  EXPECT_EQ(codes, std::vector<int>{0});
  EXPECT_TRUE(shell->quit_handled);
  EXPECT_EQ(lock_shell_state(*shell)->epoch, 1u);
  // Read without waiting: the quit event must have been handed over before the close handler
  // returned.
  const std::string handed = sent.all();
  EXPECT_NE(handed.find(R"("name":"app.quit")"), std::string::npos) << handed;
  EXPECT_NE(handed.find(R"("stop_service":false)"), std::string::npos) << handed;
  // Releases the test's reference while the temporary folder still exists; dir is declared after
  // shell and would otherwise be destroyed first.
  shell.reset();
}

}  // namespace
}  // namespace tessellon::shell

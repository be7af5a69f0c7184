/*
 * Decides which notice is current and keeps one window in step with it. A notice enters through
 * show_notice, which updates the model under the shell state lock and then posts the window work;
 * open_on_main reads the model afresh on the main thread, so it shows whatever is current by then.
 * Notices with a nonzero until_seen wait in a bounded line when they lose their place unseen, and
 * their callbacks sit in a map under its own mutex. That mutex may be taken while shell state is
 * held, never the other way round.
 */
#include "shell/notice/notice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runtime/deadline.hpp"
#include "runtime/task.hpp"
#include "shell/core/maker_links.hpp"
#include "shell/core/page_state.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {
namespace {

auto& log() {
  static auto logger = logging::get("tessellon_desktop_lib::shell::notice");
  return logger;
}

// The version an update status carries, if any.
std::optional<std::string> status_version(const UpdateStatus& status) {
  return std::visit(
      [](const auto& s) -> std::optional<std::string> {
        // Settled at compile time for each alternative: a status without a version field gives
        // none.
        if constexpr (requires { s.version; }) {
          return s.version;
        } else {
          return std::nullopt;
        }
      },
      status);
}

std::string agents_count(std::size_t n) {
  return n == 1 ? std::string("1 agent") : fmt::format("{} agents", n);
}

Notice waiting_notice(std::size_t n, NoticeStage stage) {
  Notice notice = new_notice(fmt::format("Update waiting for {}", agents_count(n)),
                             NoticeLink{"Review", notice_action::ReviewAgents{}});
  notice.stage = stage;
  return notice;
}

}  // namespace

// Reads the model only, so the caller must hold the shell state lock. A held restart needs no
// notice once no agent runs, while a held finish still shows its progress at zero agents.
std::optional<Notice> agents_notice(const ShellModel& model) {
  if (!model.agents_hold) return std::nullopt;
  const std::size_t n = model.running_agents.size();
  if (std::holds_alternative<agents_hold::Restart>(*model.agents_hold)) {
    if (n == 0) return std::nullopt;
    return waiting_notice(n, NoticeStage::AgentsRunning);
  }
  // Restart has returned above; std::get throws if the hold is anything but Finish.
  const auto& hold = std::get<agents_hold::Finish>(*model.agents_hold);
  if (n == 0) {
    Notice notice = new_notice("Finishing the update…");
    notice.stage = NoticeStage::FinishUpdating;
    return notice;
  }
  // Once the agents window has been opened, the short notice takes over, without the body or the
  // desktop notification.
  if (model.agents_window_opened) return waiting_notice(n, NoticeStage::FinishUpdating);
  Notice notice =
      new_notice("Finish updating", NoticeLink{"Review agents", notice_action::ReviewAgents{}});
  // The version the service reports wins over the one noted when the hold began.
  const std::string running = model.service_running_version.value_or(hold.running_version);
  const std::string whose =
      n == 1 ? std::string("your running agent") : fmt::format("your {} running agents", n);
  notice.body =
      fmt::format("Tessellon {} is installed, but the local service still runs {} for {}.",
                  hold.version, running, whose);
  notice.notify = true;
  notice.update = true;
  notice.stage = NoticeStage::FinishUpdating;
  return notice;
}

void NoticeDesk::set_aside_unseen(ShellModel& model) {
  const std::optional<Notice>& current = model.current_notice;
  if (!current || current->until_seen == 0 || model.notice_window_shown) return;
  // The same notice may already be in line; a second copy would show it twice.
  const bool waits = std::ranges::any_of(model.waiting_notices, [&](const Notice& waiting) {
    return waiting.until_seen == current->until_seen;
  });
  if (waits) return;
  // Goes first in line, so it returns before notices that have not had their turn. It is a copy,
  // as the caller still replaces or resets the current one.
  wait_in_line(model, *current, true);
}

void NoticeDesk::wait_in_line(ShellModel& model, Notice notice, bool first) {
  if (first) {
    model.waiting_notices.push_front(std::move(notice));
  } else {
    model.waiting_notices.push_back(std::move(notice));
  }
  // With eight waiting, a ninth put last is itself dropped, while a ninth put first pushes out the
  // one at the back.
  if (model.waiting_notices.size() > kMaxWaitingNotices) {
    // The callback is taken out and discarded without being run, because its notice will not be
    // shown.
    take_seen(model.waiting_notices.back().until_seen);
    model.waiting_notices.pop_back();
  }
}

// Moves the callback out under the lock and leaves running it to the caller. An unknown id gives
// an empty function, so a second call for the same notice is harmless.
std::function<void()> NoticeDesk::take_seen(std::uint64_t until_seen) {
  std::lock_guard lock(seen_mutex_);
  auto found = seen_.find(until_seen);
  if (found == seen_.end()) return {};
  std::function<void()> seen = std::move(found->second);
  seen_.erase(found);
  return seen;
}

void NoticeDesk::show_until_seen(const ShellRef& shell, Notice notice,
                                 std::function<void()> seen) {
  {
    std::lock_guard lock(seen_mutex_);
    // Ids start at 1, because 0 marks a notice that nobody needs to know was seen.
    notice.until_seen = ++last_until_seen_;
    seen_[notice.until_seen] = std::move(seen);
  }
  show_notice(shell, std::move(notice));
}

void NoticeDesk::show_waiting_notice(const ShellRef& shell) {
  Notice next;
  {
    auto model = lock_shell_state(*shell);
    if (model->waiting_notices.empty()) return;
    // Checked before the notice leaves the line: show_notice would refuse it and put it back last,
    // costing it its turn.
    if (model->current_notice && is_guarded_update_notice(*model->current_notice)) return;
    next = std::move(model->waiting_notices.front());
    model->waiting_notices.pop_front();
  }
  show_notice(shell, std::move(next));
}

void NoticeDesk::show_notice(const ShellRef& shell, Notice notice) {
  const std::string text = notice_text(notice);
  {
    auto model = lock_shell_state(*shell);
    const NoticeShowDecision decision = decide_show(model->current_notice, notice);
    if (!decision.show) {
      // A notice the user must see waits behind the one that keeps its place.
      if (notice.until_seen != 0) wait_in_line(*model, std::move(notice), false);
      return;
    }
    // Showing the same tracked notice again must not set it aside as if another had replaced it.
    if (model->current_notice && model->current_notice->until_seen != notice.until_seen) {
      set_aside_unseen(*model);
    }
    if (decision.log_it) log()->info("notice: {}", text);
    // Copied, not moved, because the closure posted below still needs the title and body.
    model->current_notice = notice;
    ++model->notice_generation;
    // Marks the new notice as not yet shown, which lets open_on_main start its dismiss timer and
    // lets set_aside_unseen keep it.
    model->notice_window_shown = false;
  }
  if (!notice.notify) {
    open_notice_window(shell);
    return;
  }
  // Whether the app is in front is a question for the windows: it is asked on the main thread,
  // before the window opens, whatever thread shows the notice.
  auto self = shared_from_this();
  // The closure holds a shared pointer to the desk, so the desk must be owned by one and lives
  // until the work has run.
  host_->post([self, shell, notice = std::move(notice), text] {
    if (!self->host_->app_is_in_front()) {
      bool send = false;
      {
        auto model = lock_shell_state(*shell);
        // The claim changes the model and needs the lock; the sending waits until the lock is
        // released.
        send = claim_desktop_notification(model->notified_notice_texts, text, false);
      }
      if (send) {
        self->host_->send_desktop_notification(notice.title, notice.body);
        log()->info("system notification: {}", text);
      }
    }
    self->open_on_main(shell);
  });
}

void NoticeDesk::open_notice_window(const ShellRef& shell) {
  auto self = shared_from_this();
  host_->post([self, shell] { self->open_on_main(shell); });
}

void NoticeDesk::open_on_main(const ShellRef& shell) {
  if (!host_->main_exists()) return;
  {
    auto model = lock_shell_state(*shell);
    // Before boot is ready, only a notice marked before_boot may open the window.
    const bool early = model->current_notice && model->current_notice->before_boot;
    if (model->boot_phase != BootPhase::Ready && !early) return;
  }
  if (!host_->main_showing()) return;

  double h = 0;
  bool arm = false;
  std::uint64_t generation = 0;
  std::uint64_t until_seen = 0;
  {
    auto model = lock_shell_state(*shell);
    // The lock was released for the window questions above, so the notice may have been cleared
    // since.
    if (!model->current_notice) return;
    h = estimate_notice_height(*model->current_notice);
    // The timer starts only on the first showing; opening again for the same notice does not add
    // another.
    arm = is_plain_note(*model->current_notice) && !model->notice_window_shown;
    model->notice_window_shown = true;
    generation = model->notice_generation;
    until_seen = model->current_notice->until_seen;
  }

  bool shown = false;
  if (host_->notice_exists()) {
    // An open window only grows here. The height is stored first because place_on_main reads it
    // from the model.
    if (auto inner = host_->notice_height(); inner && h > *inner) {
      lock_shell_state(*shell)->notice_measured_height = h;
      place_on_main(shell);
    }
    emit_page_state(*shell, "notice");
    shown = true;
  } else if (auto main = host_->main_rect(); !main) {
    log()->warn("could not show the notice: {}", main.error());
  } else {
    const WindowRect at = notice_rect(*main, h);
    log()->info(
        "notice window at {:.0f},{:.0f} {:.0f}x{:.0f}; main at {:.0f},{:.0f} {:.0f}x{:.0f} "
        "(focused {}, fullscreen {})",
        at.x, at.y, at.width, at.height, main->x, main->y, main->width, main->height,
        host_->main_focused(), host_->main_fullscreen());
    if (auto made = host_->create_notice(at); !made) {
      log()->warn("could not show the notice: {}", made.error());
    } else {
      shown = true;
    }
  }
  if (shown && until_seen != 0) {
    // Runs with no lock held, so the callback may call back into the desk. take_seen hands it out
    // once, so a later refresh does not repeat it.
    if (auto seen = take_seen(until_seen)) seen();
  }
  if (arm) spawn_auto_dismiss(shell, generation);
}

void NoticeDesk::spawn_auto_dismiss(const ShellRef& shell, std::uint64_t generation) {
  auto self = shared_from_this();
  auto after = timing_.auto_dismiss;
  // The values go in as parameters, not captures: parameters are copied into the coroutine, while
  // the lambda object is gone after this statement, long before the sleep ends.
  spawn_detached(
      shell->app.executor,
      [](std::shared_ptr<NoticeDesk> desk, ShellRef shell,
         std::chrono::steady_clock::duration after, std::uint64_t generation) -> Task<void> {
        co_await sleep_for(after);
        // With the default 8 s, a note replaced after 5 s leaves a timer that wakes at 8 s, finds
        // a newer generation and does nothing; a plain successor has its own timer. The lock ends
        // with this statement, so dismissing can take it again.
        bool same = lock_shell_state(*shell)->notice_generation == generation;
        if (same) desk->dismiss_current_notice(shell);
      }(std::move(self), shell, after, generation));
}

void NoticeDesk::place_notice_window(const ShellRef& shell) {
  auto self = shared_from_this();
  host_->post([self, shell] { self->place_on_main(shell); });
}

void NoticeDesk::place_on_main(const ShellRef& shell) {
  if (!host_->notice_exists() || !host_->main_exists()) return;
  // The measured height comes first, then the estimate for the current notice, then the minimum.
  double height = kNoticeMinHeight;
  {
    auto model = lock_shell_state(*shell);
    if (model->notice_measured_height) {
      height = *model->notice_measured_height;
    } else if (model->current_notice) {
      height = estimate_notice_height(*model->current_notice);
    }
  }
  auto main = host_->main_rect();
  if (!main) {
    log()->warn("could not place the notice: {}", main.error());
    return;
  }
  // The position is worked out for the new height, so a failed resize leaves the window where it
  // is.
  if (auto resized = host_->resize_notice(kNoticeWidth, height); !resized) {
    log()->warn("could not place the notice: {}", resized.error());
    return;
  }
  const WindowRect at = notice_rect(*main, height);
  if (auto moved = host_->move_notice(at.x, at.y); !moved) {
    log()->warn("could not place the notice: {}", moved.error());
  }
}

void NoticeDesk::fit_notice_window(const ShellRef& shell, double height) {
  {
    auto model = lock_shell_state(*shell);
    if (!model->current_notice) return;
    auto fitted = fitted_notice_height(height);
    if (!fitted) {
      log()->warn("notice: ignored a measured height of {}", height);
      return;
    }
    // A repeated report of the same height causes no window work.
    if (model->notice_measured_height == *fitted) return;
    model->notice_measured_height = *fitted;
  }
  place_notice_window(shell);
}

void NoticeDesk::dismiss_current_notice(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    if (model->current_notice && is_agents_notice(*model->current_notice)) return;
    // Stage and version are stored together, so the dismissal stands for this update at this
    // stage. This must happen before clear_notice drops the notice.
    if (model->current_notice && model->current_notice->stage) {
      model->dismissed_update_notice = DismissedUpdateNotice{
          .version = status_version(model->update_status),
          .stage = *model->current_notice->stage,
      };
    }
  }
  clear_notice(shell);
  // Comes after the clearing, so the dismissed notice can no longer hold back the ones that waited
  // for it.
  show_deferred_updated_notice(shell);
}

void NoticeDesk::clear_notice(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    // Must come before the reset, or a notice the user has not seen would be lost.
    set_aside_unseen(*model);
    model->current_notice.reset();
  }
  // Runs after the lock is released, since both calls take it themselves.
  if (!show_agents_notice(shell)) close_notice_window(shell);
}

void NoticeDesk::clear_update_notice(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    set_aside_unseen(*model);
    model->current_notice.reset();
  }
  close_notice_window(shell);
}

void NoticeDesk::close_notice_window(const ShellRef& shell) {
  {
    auto model = lock_shell_state(*shell);
    model->notice_window_shown = false;
    // The next notice must start from its own estimate, not from the height measured for this one.
    model->notice_measured_height.reset();
  }
  auto host = host_;
  host_->post([host] { host->close_notice(); });
}

void NoticeDesk::show_updated_notice(const ShellRef& shell, std::string version) {
  std::string address;
  {
    auto model = lock_shell_state(*shell);
    // Only one version is kept, so a later call replaces an earlier one that still waits.
    if (model->current_notice && is_guarded_update_notice(*model->current_notice)) {
      model->deferred_updated_version = std::move(version);
      return;
    }
    address = model->changelog_url.value_or(std::string(kChangelogUrl));
  }
  Notice notice = new_notice("Tessellon updated",
                             NoticeLink{"What’s new", notice_action::OpenUrl{std::move(address)}});
  notice.body = fmt::format("You’re now on Tessellon {}.", version);
  notice.notify = true;
  show_notice(shell, std::move(notice));
}

void NoticeDesk::show_deferred_updated_notice(const ShellRef& shell) {
  std::optional<std::string> version;
  {
    auto model = lock_shell_state(*shell);
    version = std::move(model->deferred_updated_version);
    // Moving out of an optional leaves it engaged; without the reset, the next call would show the
    // note again with a moved-from version.
    model->deferred_updated_version.reset();
  }
  if (version) {
    show_updated_notice(shell, std::move(*version));
    return;
  }
  // Reached only without a deferred version, so one call brings up at most one notice.
  show_waiting_notice(shell);
}

bool NoticeDesk::show_agents_notice(const ShellRef& shell) {
  // The lock lasts to the end of this statement; show_notice below takes it again.
  std::optional<Notice> notice = agents_notice(*lock_shell_state(*shell));
  if (!notice) return false;
  show_notice(shell, std::move(*notice));
  return true;
}

void show_plain_notice(const ShellRef& shell, std::string title) {
  show_app_notice(shell, new_notice(std::move(title)));
}

void show_app_notice(const ShellRef& shell, Notice notice) {
  if (auto* desk = shell->notice_desk.get()) {
    (*desk)->show_notice(shell, std::move(notice));
    return;
  }
  // No windows yet (or none at all, as in tests): the notice waits as the current one.
  logging::get("tessellon_desktop_lib::shell::notice")->info("notice: {}", notice.title);
  // Writes the model directly: without a desk, the new notice replaces the current one
  // unconditionally and nothing is put in line.
  auto model = lock_shell_state(*shell);
  model->current_notice = std::move(notice);
  ++model->notice_generation;
}

}  // namespace tessellon::shell

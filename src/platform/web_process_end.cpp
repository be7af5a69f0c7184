// A window whose web process ended (a crash, the kernel's memory killer, a signal such as a
// Ctrl+C that reached the whole process group) loads its page again, as a browser does: the
// engine keeps the last picture and nothing in it answers until a new load. A page that ends its
// process at every load is given up on (desktop/web_process_ends.hpp); View > Reload tries again.

#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {
namespace {

const char* end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the app's call ended it";
  }
  return "for a reason the engine did not name";
}

}  // namespace

void WindowSetAccess::watch_process_end(WindowSet::Entry& entry) {
  g_signal_connect(entry.view, "web-process-terminated",
                   G_CALLBACK(&WindowSetAccess::on_process_ended), &entry);
}

// Views after the first share its web process: one end reaches each of their windows. Judged on
// the main loop once it has nothing more urgent, so that a signal to end the app that came with
// the end (a Ctrl+C reaches the app and its web processes alike) is, as a rule, handled first.
void WindowSetAccess::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  guard_c_edge("a web process's end", [&] {
    later_on_entry(
        *entry, [reason](WindowSet::Entry& e) { bring_back(e, reason); }, G_PRIORITY_DEFAULT_IDLE);
  });
}

void WindowSetAccess::bring_back(WindowSet::Entry& entry,
                                 WebKitWebProcessTerminationReason reason) {
  if (entry.closing) return;
  // The page it was taking main from is gone with the process.
  entry.taking_away.reset();
  const char* why = end_reason(reason);
  using Answer = desktop::WebProcessEnds::Answer;
  switch (entry.process_ends.ended(entry.owner->process_end_clock_())) {
    case Answer::GiveUp:
      logs::platform_windows()->warn(
          "the web process of {} ended ({}), {} times within a minute; its page is not loaded "
          "again by itself: View > Reload tries again",
          entry.label, why, desktop::WebProcessEnds::kEnds);
      return;
    case Answer::GivenUp:
      logs::platform_windows()->warn(
          "the web process of {} ended ({}); View > Reload loads its page again", entry.label, why);
      return;
    case Answer::LoadAgain:
      break;
  }
  // A load under way brings a page of its own: one asked for since, or one that had not
  // committed yet, which the engine takes up again in a new process.
  if (webkit_web_view_is_loading(entry.view)) {
    logs::platform_windows()->warn(
        "the web process of {} ended ({}); the load under way brings its page", entry.label, why);
    return;
  }
  // The app's own page, shown or on its way, is asked for by its address and pulls the current
  // page state as it loads; any other page is loaded at the address the window committed last.
  std::string address = entry.app_load;
  if (address.empty()) address = entry.owner->current_address(entry.label).value_or("");
  if (address.empty()) {
    logs::platform_windows()->warn("the web process of {} ended ({}) before it showed a page",
                                   entry.label, why);
    return;
  }
  logs::platform_windows()->warn("the web process of {} ended ({}); loading its page again",
                                 entry.label, why);
  // The app's load: the page's own navigations do not replace it, and it brings no download.
  load_for_app(entry, address.c_str(), desktop::DownloadGate::LoadCause{.asked = true});
}

}  // namespace tessellon::platform

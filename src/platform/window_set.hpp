#pragma once
// The app's labelled windows, each with one web view, and the way pages reach native code:
// every call passes the capability check (command, window label from this map, origin of the
// calling document) before the call handler sees it. Pushed events reach only documents of the
// app's origin. Main thread only, except `emit`.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window_state.hpp"
#include "platform/download_guard.hpp"
#include "shell/accounts/web_session_host.hpp"
#include "shell/core/dialog_host.hpp"
#include "shell/core/page_sink.hpp"
#include "shell/navigation/frame_rules.hpp"
#include "shell/navigation/navigation_host.hpp"
#include "util/json_reader.hpp"

namespace tessellon::platform {

// Answers one page call exactly once; copies share the one answer. Main thread only.
class CallReply {
 public:
  CallReply(WebKitScriptMessageReply* reply, JSCContext* context);
  void resolve(const util::Json& value) const;
  void reject(std::string_view message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct PageCall {
  std::string window;  // the calling window's label
  std::string command;
  util::Json args;
};

// Gets every allowed app command (the framework calls are answered here).
using CallHandler = std::function<void(PageCall call, CallReply reply)>;

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string user_agent;  // empty: the engine's
  // Runs on the built window before it is first shown: type hints, focus-on-map, parent.
  std::function<void(GtkWindow*)> prepare;
  // Shown above the web view when given (the application menu of `main`).
  GtkWidget* menu_bar = nullptr;
};

// The judgement of a window's navigations, given by the shell. Each is optional; called on the
// main thread inside the web view's callbacks.
struct NavigationHooks {
  // A page load committed (false) or finished (true), with the page's address. A load that
  // never committed (refused, failed) reports neither.
  std::function<void(const std::string& address, bool finished)> load;
  // The first step of a navigation, where the engine does not say which frame asks.
  std::function<shell::NavigationStep(const shell::NavigationAsk& ask)> navigation;
  // The second step of a navigation left for it: at the load's answer, or at its failure in
  // the top frame. True lets the load go on. Without it, a navigation left for it stops.
  std::function<bool(const shell::FrameLoadAsk& ask)> frame_load;
  // A page asked for a new window, with whether a click started it and that gesture while its
  // download is unused; none is ever opened.
  std::function<void(const std::string& address, bool user_gesture,
                     std::optional<std::uint64_t> gesture)>
      new_window;
};

// What a window went through, for the app's window-event handler.
// `Moved` covers a move, a new size and a new scale factor.
enum class WindowEvent { FocusGained, FocusLost, Moved, CloseRequested };
using WindowEventHook = std::function<void(const std::string& label, WindowEvent event)>;

// Opens an address with the system's default handler.
using Opener = std::function<std::expected<void, std::string>(const std::string& address)>;

class WindowSet : public shell::PageSink,
                  public shell::WindowHost,
                  public shell::DialogHost,
                  public shell::WebSessionHost {
 public:
  // `app` may be null (windows without an application, as in tests).
  WindowSet(GtkApplication* app, WebKitWebContext* context, CallHandler handler);
  ~WindowSet() override;
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // Opens the window, or gives the open one with that label.
  std::expected<WebKitWebView*, std::string> open(const WindowSpec& spec);
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  void close(std::string_view label);
  // Loads the window's page again, as the user asked (main thread).
  void reload(std::string_view label);
  // A load let go in the window is still watched for its start, which a page may drop without a
  // word (main thread).
  bool watching_start(std::string_view label) const;

  // Windows that keep their state (`main`, `agents`) are restored from `file` when opened from
  // now on, and tracked until `save_states`.
  void keep_states_in(std::filesystem::path file);
  // Writes the states of the kept windows, open or closed since, to the file.
  std::expected<void, std::string> save_states();
  // The state a kept window has now, or had when it closed.
  std::optional<desktop::WindowState> kept_state(std::string_view label) const;

  // Windows with this label opened from now on have their navigations judged by `hooks`.
  void set_navigation_hooks(std::string label, NavigationHooks hooks);
  // Windows opened from now on report their focus, moves and close requests to `hook`.
  void set_window_events(WindowEventHook hook) { events_ = std::move(hook); }
  // Replaces the system's default handler (tests).
  void set_opener(Opener opener);
  // Downloads started from now on use these places and space rule (tests).
  void set_download_places(DownloadPlaces places);
  // Told when a download was stopped for want of disk space.
  void set_download_notice(DownloadGuard::Notice notice);
  // The clock the ends of the windows' web processes are counted by (tests).
  void set_process_end_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    process_end_clock_ = std::move(clock);
  }

  // shell::WindowHost, from any thread.
  bool has_window(std::string_view label) override;
  // What the window's main frame committed, or moved to within that page (a history push or
  // replace, an anchor); a load only asked for, redirected or kept waiting by a Stay on its page's
  // leave prompt is not it. None before the first commit.
  std::optional<std::string> current_address(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, std::string address,
                                            shell::MainAsk ask) override;
  std::expected<void, std::string> navigate_if(std::string_view label, std::string address,
                                               std::function<bool()> still_wanted,
                                               shell::MainAsk ask) override;
  void present(std::string_view label) override;
  std::expected<void, std::string> open_external(std::string address) override;
  std::expected<void, std::string> evaluate_script(std::string_view label,
                                                   std::string script) override;

  // From any thread: delivers the event to the window's document when it is of the app's origin.
  std::expected<void, std::string> emit(std::string_view label, std::string_view event,
                                        std::string payload_json) override;

 protected:
  // shell::DialogHost: dialogs parented to `main` while it exists (window_set_services.cpp).
  Task<bool> do_confirm(std::string title, std::string message, std::string confirm_label) override;
  Task<void> do_message(std::string title, std::string message) override;
  Task<std::optional<std::filesystem::path>> do_choose_folder(
      std::string title, std::filesystem::path start) override;
  // shell::WebSessionHost: the cookie store of the window's web view.
  Task<std::expected<std::size_t, std::string>> do_clear_site_cookies(
      std::string label, std::string origin) override;

 private:
  struct Entry;
  friend struct WindowSetAccess;
  void deliver(const std::string& label, const std::string& event, const std::string& payload);
  void on_message(Entry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
  void run_window_call(Entry& entry, std::string_view command);
  bool admit_download(WebKitWebView* view, WebKitDownload* download);

  std::optional<std::filesystem::path> state_file_;
  desktop::WindowStates states_;  // loaded, then updated as kept windows close
  GtkApplication* app_;
  WebKitWebContext* context_;
  CallHandler handler_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
  std::map<std::string, NavigationHooks, std::less<>> hooks_;
  Opener opener_;
  WindowEventHook events_;
  std::function<std::chrono::steady_clock::time_point()> process_end_clock_ =
      std::chrono::steady_clock::now;
  std::unique_ptr<DownloadGuard> downloads_;
  // Each open window's address (`current_address`), readable from any thread.
  std::mutex addresses_mu_;
  std::map<std::string, std::optional<std::string>, std::less<>> addresses_;
  void note_address(const std::string& label, const char* uri, bool open = true);
  std::shared_ptr<WindowSet*> alive_;  // cleared on destruction; hops to the main thread check it
};

}  // namespace tessellon::platform

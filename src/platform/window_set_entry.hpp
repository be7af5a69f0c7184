#pragma once
// The inside of the window set, shared by the files that make it up: one entry per open window,
// and the engine's and the toolkit's callbacks, which reach the set's private parts.
//   window_set.cpp         windows opened, looked up, shown and closed
//   web_view_bridge.cpp    each window's web view and the command bridge of the app's pages
//   window_navigation.cpp  navigation and policy decisions, and the addresses windows show
//   main_take_back.cpp     taking main back from a page that cut off a load asked for
//   window_prompts.cpp     the user's answers to the engine's password and leave prompts
//   window_geometry.cpp    the geometry of kept windows, and the window events reported
//   web_process_end.cpp    the window's page loaded again after its web process ended

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/download_gate.hpp"
#include "desktop/load_causes.hpp"
#include "desktop/page_input.hpp"
#include "desktop/web_process_ends.hpp"
#include "platform/window_set.hpp"

namespace tessellon::platform {

// Turns the scripts of a view's pages off while it lives, and on again when it goes; a view whose
// scripts were already off is left as it was.
class ScriptPause {
 public:
  explicit ScriptPause(WebKitWebView* view);
  ~ScriptPause();
  ScriptPause(ScriptPause&& other) noexcept : settings_(std::exchange(other.settings_, nullptr)) {}
  ScriptPause& operator=(ScriptPause&&) = delete;
  ScriptPause(const ScriptPause&) = delete;
  ScriptPause& operator=(const ScriptPause&) = delete;

 private:
  WebKitSettings* settings_ = nullptr;  // held while the scripts are off
};

// Main taken from a page that cut off a load asked for: the page's scripts are off until the
// empty document that replaces it committed, then the load is asked for again.
struct TakeBack {
  desktop::LoadCauses::Again again;  // the load the page cut off, the first one
  ScriptPause scripts;
  unsigned empties = 0;  // empty documents asked for so far
};

struct WindowSet::Entry {
  WindowSet* owner = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool kept = false;     // its state is restored and saved
  bool closing = false;  // hiding from here on is the close, not a state to keep
  NavigationHooks hooks;
  desktop::WindowState tracked;
  // The app's page the window set itself last asked this view to load, until a load commits.
  std::string app_load;
  // A leave prompt showed in the view since the window set last asked for a load or a reload
  // (whichever navigation raised it, a frame's own too): after a Stay, what was asked for may
  // never come.
  bool app_load_prompted = false;
  bool committed = false;  // the current load has committed
  // Navigations left for the load's answer, with whether a click started each; a few at most.
  struct Awaiting {
    std::string uri;
    bool gesture = false;
    std::optional<std::uint64_t> gesture_id;  // that click, while its download was unused
  };
  std::vector<Awaiting> awaiting;
  // The user's clicks and keys in the view, and in which frame each was.
  desktop::PageInput input;
  desktop::DownloadGate downloads;
  // Who started the main frame's navigation under way, from its start until it commits, fails,
  // is refused, replaced or turns into a download.
  desktop::LoadCauses causes;
  // The load the page cut off, asked for again once main's empty document has taken the page's
  // place.
  std::optional<TakeBack> taking_away;
  // Loads let go whose start is still looked for (`watch_start`); each watch holds the count, and
  // so does work for the entry (`later_on_entry`): by it both know this entry from a later one
  // under the same label.
  std::shared_ptr<unsigned> start_watches = std::make_shared<unsigned>(0);
  // The ends of its web process, and whether its page is still loaded again after one.
  desktop::WebProcessEnds process_ends;
};

struct WindowSetAccess {
  // web_view_bridge.cpp: the entry's content manager with the bridge, and its web view.
  static std::expected<void, std::string> create_view(WindowSet& set, WindowSet::Entry& entry,
                                                      const WindowSpec& spec);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);

  // window_navigation.cpp: the view's navigations go through the label's hooks.
  static void watch_navigation(WindowSet& set, WindowSet::Entry& entry);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data);
  // Refuses the page's own navigation of the main frame that cut off a load the user, the app or a
  // click asked for, and takes the page away to ask for that load again.
  static bool refuse_page_navigation(WindowSet::Entry& entry, WebKitNavigationAction* action);
  // The page cut off the load `again` names: main turns the page's scripts off and loads an
  // empty document first, so that none of the page's scripts run any more, then that load again.
  static void take_main_away(WindowSet::Entry& entry, desktop::LoadCauses::Again again);
  static void load_empty(WindowSet::Entry& entry);
  // A page committed in main while it is taken from a page: `address`, `asked` by the user, the
  // app or a click.
  static void taken_page_committed(WindowSet::Entry& entry, std::string_view address, bool asked);
  // Tells, a while after the decision that let a load asked for go, whether it ever started; and
  // a while after a file's answer was let go, whether its download ever began.
  static void watch_start(WindowSet::Entry& entry);
  // The download of the file a load asked for (`again`) never began, and the page is where it
  // was: the load is asked for again, as it is.
  static void ask_dropped_download_again(WindowSet::Entry& entry,
                                         desktop::LoadCauses::Again again);
  // Follows the frame's load of `resource` that a click's navigation (`mark`) went into: its
  // redirects and its end.
  static void follow_frame_load(WindowSet::Entry& entry, WebKitWebResource* resource,
                                std::uint64_t mark);
  // window_prompts.cpp: the engine's password and leave prompts in the view.
  static gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                  gpointer data);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static void on_resource_started(WebKitWebView* view, WebKitWebResource* resource,
                                  WebKitURIRequest* request, gpointer data);
  static gboolean decide_navigation(WindowSet::Entry& entry, WebKitPolicyDecision* decision,
                                    std::optional<std::uint64_t> gesture);
  // A navigation the engine lets go: one a live gesture started may be the main frame's.
  static void note_decided(WindowSet::Entry& entry, WebKitNavigationAction* action,
                           std::optional<std::uint64_t> gesture);
  static gboolean decide_response(WindowSet::Entry& entry, WebKitPolicyDecision* decision);
  // The address of the page the view committed or finished loading.
  static const char* shown_uri(WindowSet::Entry& entry);
  // Whether a click started the navigation to `uri` that was left for its answer; forgets it.
  static std::optional<WindowSet::Entry::Awaiting> take_awaiting(WindowSet::Entry& entry,
                                                                 std::string_view uri);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data);
  static void on_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  // A click or key started the navigation, and it was the user's in the page itself.
  static bool clicked_in_page(const WindowSet::Entry& entry, WebKitNavigationAction* action);
  // The live gesture a click in the page gave the request `action` (none when it gave none).
  static std::optional<std::uint64_t> page_gesture(WindowSet::Entry& entry,
                                                   WebKitNavigationAction* action);
  // The view loads what the app asks for (`uri`, or a reload when null), for `cause`; `times`:
  // how often the same load was asked for again.
  static void load_for_app(WindowSet::Entry& entry, const char* uri,
                           desktop::DownloadGate::LoadCause cause, unsigned times = 0);

  // window_geometry.cpp: a kept window restored and followed; true when it was placed.
  static bool keep_geometry(WindowSet& set, WindowSet::Entry& entry, GtkWidget* window,
                            const WindowSpec& spec);
  // Focus, moves and close requests go to the set's window-event hook, when there is one.
  static void report_events(WindowSet& set, WindowSet::Entry& entry, GtkWidget* window);

  // web_process_end.cpp: the window's page back after its web process ended.
  static void watch_process_end(WindowSet::Entry& entry);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data);
  static void bring_back(WindowSet::Entry& entry, WebKitWebProcessTerminationReason reason);

  // window_set.cpp
  static void on_destroy(GtkWidget*, gpointer data);
  // The entry of `label` while the set and that window's view live; null otherwise.
  static WindowSet::Entry* live_entry(const std::shared_ptr<WindowSet*>& alive,
                                      std::string_view label);
  // Runs `work` on the main thread later with `entry`, when its window's view still lives then
  // (not with a window opened again under its label).
  static void later_on_entry(const WindowSet::Entry& entry,
                             std::function<void(WindowSet::Entry&)> work,
                             gint priority = G_PRIORITY_DEFAULT);
};

// Runs `work` on the main thread later, never inside the caller's own callback.
void on_main_later(std::function<void()> work, gint priority = G_PRIORITY_DEFAULT);

// Answers tessellon:// and mailto: addresses in `context` with an empty document, once per
// context, so that a navigation to one reaches the load's answer, where the engine tells which
// frame asked (window_navigation.cpp).
void answer_handoff_schemes(WebKitWebContext* context);

}  // namespace tessellon::platform

// The navigations of each window's web view, judged by the hooks of its label, and the address
// of the page each window shows, readable from any thread: what its main frame committed, or
// moved to within that page, never a load that is only asked for.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/app_origin.hpp"
#include "platform/load_ask.hpp"
#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {

namespace {

constexpr std::size_t kAwaitingLimit = 16;

// Tells the app of each click and key the user gives, and where: in the page itself, in a
// frame of its own origin or in one of another origin. The engine's "a click started it" does
// not say in which frame the click was. The world is the app's own, so the page can neither
// reach the handler nor hide the events from it, and only the engine's own events (isTrusted)
// count. A gesture starts with a pointer press or a key's first press (not its auto-repeat);
// the mouse events and the release that follow belong to it.
constexpr const char* kInputWorld = "tessellon-input";
constexpr const char* kInputHandler = "tessellonInput";
constexpr const char* kInputScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.tessellonInput;
  const top = window === window.top;
  const own = () => {
    if (top) return true;
    try { return window.top.document !== undefined; } catch (_) { return false; }
  };
  const held = new Set();
  const note = (event) => {
    if (!event.isTrusted) return;
    let start = event.type === 'pointerdown';
    if (event.type === 'keydown') {
      start = !event.repeat && !held.has(event.code);
      held.add(event.code);
    } else if (event.type === 'keyup') {
      held.delete(event.code);
    }
    handler.postMessage({ top, own: own(), start });
  };
  for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click', 'auxclick', 'keydown',
                      'keyup', 'touchstart', 'touchend']) {
    window.addEventListener(type, note, true);
  }
  window.addEventListener('blur', () => held.clear(), true);
})();)JS";

bool flag(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return false;
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool set = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  g_object_unref(value);
  return set;
}

bool is_user_gesture(WebKitNavigationAction* action) {
  return action != nullptr && webkit_navigation_action_is_user_gesture(action);
}

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// An answer the engine saves rather than shows: a file it cannot show, or one sent to be saved.
bool may_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  std::string_view kind(disposition);
  while (!kind.empty() && g_ascii_isspace(kind.front())) kind.remove_prefix(1);
  return g_ascii_strncasecmp(std::string(kind.substr(0, 10)).c_str(), "attachment", 10) == 0;
}

}  // namespace

bool WindowSetAccess::clicked_in_page(const WindowSet::Entry& entry,
                                      WebKitNavigationAction* action) {
  return is_user_gesture(action) && entry.input.click_in_page(std::chrono::steady_clock::now());
}

void WindowSetAccess::on_input(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const auto now = std::chrono::steady_clock::now();
  const bool own = flag(value, "own");
  const bool start = flag(value, "start");
  entry->input.noted(flag(value, "top") ? desktop::InputPlace::Page
                     : own              ? desktop::InputPlace::OwnFrame
                                        : desktop::InputPlace::OtherFrame,
                     now);
  // Whatever a gesture of the user's leads to, in any frame, is not the page's own doing.
  if (start) entry->causes.user_gesture();
  // Input in a frame of another origin never counts for the page's downloads.
  if (!own) return;
  if (start) {
    entry->downloads.gesture_started(now);
  } else {
    entry->downloads.gesture_went_on(now);
  }
}

std::optional<std::uint64_t> WindowSetAccess::page_gesture(WindowSet::Entry& entry,
                                                           WebKitNavigationAction* action) {
  const auto now = std::chrono::steady_clock::now();
  return clicked_in_page(entry, action) ? entry.downloads.live_gesture(now) : std::nullopt;
}

void WindowSetAccess::load_for_app(WindowSet::Entry& entry, const char* uri,
                                   desktop::DownloadGate::LoadCause cause, unsigned times) {
  std::vector<std::string> forms;
  entry.app_load_prompted = false;
  if (uri != nullptr) {
    forms.emplace_back(uri);
    // The app's own page loads here because the app asks, never because a page went there: each
    // load of it the window set makes, an ask again included, is the app's.
    if (is_app_origin(uri)) {
      entry.app_load = uri;
      set_app_document(entry.view, AppDocument::Loading, uri);
    }
    webkit_web_view_load_uri(entry.view, uri);
  } else {
    webkit_web_view_reload(entry.view);
  }
  // The view shows the address of the load it was just asked for, as the engine writes it: the
  // engine's navigation asks for that.
  const char* asked = webkit_web_view_get_uri(entry.view);
  if (asked != nullptr) forms.emplace_back(asked);
  entry.causes.app_loads(std::move(forms), cause, times);
}

// The address of the page the view committed or finished: the view's own (a move within the page
// included), unless that is a load asked for and still to come, as when an older navigation
// commits late; then the committed main resource's.
const char* WindowSetAccess::shown_uri(WindowSet::Entry& entry) {
  const char* uri = webkit_web_view_get_uri(entry.view);
  if (uri == nullptr || !entry.causes.asked_for(uri)) return uri;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(entry.view);
  const char* shown = resource ? webkit_web_resource_get_uri(resource) : nullptr;
  return shown != nullptr ? shown : uri;
}

std::optional<WindowSet::Entry::Awaiting> WindowSetAccess::take_awaiting(WindowSet::Entry& entry,
                                                                         std::string_view uri) {
  auto found = std::ranges::find(entry.awaiting, uri, &WindowSet::Entry::Awaiting::uri);
  if (found == entry.awaiting.end()) return std::nullopt;
  WindowSet::Entry::Awaiting taken = std::move(*found);
  entry.awaiting.erase(found);
  return taken;
}

// The engine's navigation action does not say which frame it is for: a navigation a live gesture
// started is noted as a candidate (`LoadCauses::gesture_navigation`), bound to the main frame's
// start at its address or to a frame's load there, and over at the next start, move or commit of
// the main frame, another navigation decided to its address, or that frame's answer or end.
// Redirects are not noted here: the main frame's are followed by the view's load events, a
// frame's by its load's resource (`follow_frame_load`).
void WindowSetAccess::note_decided(WindowSet::Entry& entry, WebKitNavigationAction* action,
                                   std::optional<std::uint64_t> gesture) {
  const char* uri = request_uri(action);
  if (gesture && uri != nullptr && !webkit_navigation_action_is_redirect(action)) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    const bool plain = method == nullptr || g_strcmp0(method, "GET") == 0;
    entry.causes.gesture_navigation(uri, *gesture, plain);
  }
}

// A navigation the page makes by itself (no click or key started it, no server redirected it,
// the app did not ask for it) may not replace a load the user or the app asked for, or that a
// click in the page started. The engine cuts that load off before it asks about the main frame's
// navigation that replaces it, so a navigation asked about right after is the main frame's: it is
// refused, and the page is taken away before the load is asked for again. Any other navigation
// asked about meanwhile may be a frame's and goes on; should it be the main frame's after all, its
// start tells (`take_lost`).
bool WindowSetAccess::refuse_page_navigation(WindowSet::Entry& entry,
                                             WebKitNavigationAction* action) {
  if (!entry.causes.cut_off() || is_user_gesture(action) ||
      (action != nullptr && webkit_navigation_action_is_redirect(action))) {
    return false;
  }
  const char* uri = request_uri(action);
  const std::string_view address = uri ? uri : "";
  if (entry.causes.asked_for(address) ||
      (!entry.app_load.empty() && address == entry.app_load) ||
      app_document(entry.view) == AppDocument::Shown) {
    return false;
  }
  auto refusal = entry.causes.refused();
  if (refusal.log) {
    logs::platform_windows()->info(
        "refused a navigation of the main frame of {} that its page made by itself while the load "
        "asked for is on its way; more go without a line",
        entry.label);
  }
  if (refusal.again) take_main_away(entry, std::move(*refusal.again));
  return true;
}

gboolean WindowSetAccess::decide_navigation(WindowSet::Entry& entry,
                                            WebKitPolicyDecision* decision,
                                            std::optional<std::uint64_t> gesture_id) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = request_uri(action);
  const std::string address = uri ? uri : "";
  // The app asks for its own page when it loads it, or when that page moves within itself.
  const bool app_asked = (!entry.app_load.empty() && address == entry.app_load) ||
                         app_document(entry.view) == AppDocument::Shown;
  const bool gesture = clicked_in_page(entry, action);
  const shell::NavigationStep step =
      entry.hooks.navigation(shell::NavigationAsk{address, gesture, app_asked});
  const bool goes = std::holds_alternative<shell::navigation_step::Go>(step) ||
                    (std::holds_alternative<shell::navigation_step::AtResponse>(step) &&
                     entry.hooks.frame_load);
  if (goes) note_decided(entry, action, gesture_id);
  if (action != nullptr && !webkit_navigation_action_is_redirect(action)) {
    entry.causes.decided(address, goes);
    watch_start(entry);
  }
  if (std::holds_alternative<shell::navigation_step::Go>(step)) return FALSE;
  if (goes) {
    if (entry.awaiting.size() >= kAwaitingLimit) entry.awaiting.erase(entry.awaiting.begin());
    entry.awaiting.push_back(
        WindowSet::Entry::Awaiting{address, gesture, gesture ? gesture_id : std::nullopt});
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The answer to a load, where the engine says whether the page itself or a frame in it asked.
gboolean WindowSetAccess::decide_response(WindowSet::Entry& entry,
                                          WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";
  const bool top_frame = webkit_response_policy_decision_is_main_frame_main_resource(response);
  const auto awaited = take_awaiting(entry, address);
  const bool gesture = awaited && awaited->gesture;
  if (entry.hooks.frame_load(shell::FrameLoadAsk{address, top_frame, gesture,
                                                 awaited ? awaited->gesture_id : std::nullopt})) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

namespace {

// tessellon:// and mailto: addresses never load anything: the empty document only carries the
// load as far as its answer.
void answer_empty(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* empty = g_memory_input_stream_new();
  webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
  g_object_unref(empty);
}

}  // namespace

void answer_handoff_schemes(WebKitWebContext* context) {
  static const char kDone[] = "tessellon-handoff-schemes";
  if (g_object_get_data(G_OBJECT(context), kDone) != nullptr) return;
  g_object_set_data(G_OBJECT(context), kDone, GINT_TO_POINTER(1));
  for (const char* scheme : {"tessellon", "mailto"}) {
    webkit_web_context_register_uri_scheme(context, scheme, &answer_empty, nullptr, nullptr);
  }
}

void WindowSetAccess::watch_navigation(WindowSet& set, WindowSet::Entry& entry) {
  if (auto hooks = set.hooks_.find(entry.label); hooks != set.hooks_.end()) {
    entry.hooks = hooks->second;
  }
  if (entry.content != nullptr) {
    g_signal_connect(entry.content,
                     (std::string("script-message-received::") + kInputHandler).c_str(),
                     G_CALLBACK(&WindowSetAccess::on_input), &entry);
    if (webkit_user_content_manager_register_script_message_handler_in_world(
            entry.content, kInputHandler, kInputWorld)) {
      WebKitUserScript* script = webkit_user_script_new_for_world(
          kInputScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(entry.content, script);
      webkit_user_script_unref(script);
    }
  }
  // Popups stay off: the engine refuses a window.open that no click started before anyone
  // hears of it, and our policy refuses the others.
  g_signal_connect(entry.view, "create", G_CALLBACK(&WindowSetAccess::on_create), &entry);
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(&WindowSetAccess::on_decide_policy),
                   &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(&WindowSetAccess::on_load_changed),
                   &entry);
  g_signal_connect(entry.view, "load-failed", G_CALLBACK(&WindowSetAccess::on_load_failed),
                   &entry);
  g_signal_connect(entry.view, "notify::uri", G_CALLBACK(&WindowSetAccess::on_uri_changed),
                   &entry);
  g_signal_connect(entry.view, "resource-load-started",
                   G_CALLBACK(&WindowSetAccess::on_resource_started), &entry);
  g_signal_connect(entry.view, "authenticate", G_CALLBACK(&WindowSetAccess::on_authenticate),
                   &entry);
  g_signal_connect(entry.view, "script-dialog", G_CALLBACK(&WindowSetAccess::on_script_dialog),
                   &entry);
}

// Pages open no windows or popups: a new-window request is only reported to the hooks.
gboolean WindowSetAccess::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  constexpr gboolean kFailed = -1;
  const gboolean handled = guard_c_edge(
      "a navigation's judgement", [&] { return decide_policy(view, decision, type, data); },
      kFailed);
  if (handled != kFailed) return handled;
  // A judgement that failed lets nothing through.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WindowSetAccess::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = request_uri(action);
      const std::string address = uri ? uri : "";
      const bool gesture = clicked_in_page(*entry, action);
      const auto live = page_gesture(*entry, action);
      webkit_policy_decision_ignore(decision);
      if (entry->hooks.new_window) entry->hooks.new_window(address, gesture, live);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // The page's own navigation right after it cut off a load that holds main is refused, and
      // the page is taken away; every other one is judged by the window's hooks (main's), or let
      // go (a window without hooks). The causes hear of each decision but a redirect's: a
      // navigation a live gesture in the page started as a candidate for that gesture's download,
      // and a load let go is watched for its start.
      if (refuse_page_navigation(*entry, action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      const auto gesture = page_gesture(*entry, action);
      if (entry->hooks.navigation) return decide_navigation(*entry, decision, gesture);
      note_decided(*entry, action, gesture);
      if (const char* uri = request_uri(action);
          uri != nullptr && !webkit_navigation_action_is_redirect(action)) {
        entry->causes.decided(uri, true);
        watch_start(*entry);
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The engine says here whether the answer is the main frame's: only then may a download
      // of it be the main frame's navigation's. A frame's answer takes a click's download only
      // as the answer of the frame's load that click's navigation went into.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      const gboolean handled =
          entry->hooks.frame_load ? decide_response(*entry, decision) : FALSE;
      if (uri == nullptr) return handled;
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        entry->causes.answered(uri, answer ? webkit_uri_response_get_status_code(answer) : 0,
                               !handled, may_download(response));
        // A file let go must begin its download: the page may keep it from ever beginning.
        watch_start(*entry);
      } else {
        entry->causes.frame_answered(uri, may_download(response), entry->downloads);
      }
      return handled;
    }
  }
  return FALSE;
}

// window.open asks for a view straight away, without a new-window policy decision first:
// none is made, and the hooks hear of it as of any other new-window request.
GtkWidget* WindowSetAccess::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  const char* uri = request_uri(action);
  if (entry->hooks.new_window && uri != nullptr && *uri != '\0') {
    guard_c_edge("a page's new-window request", [&] {
      entry->hooks.new_window(uri, clicked_in_page(*entry, action), page_gesture(*entry, action));
    });
  }
  return nullptr;
}

// The main frame's navigation starts: the view shows the last address still, but its main
// resource, the first resource of the load, names where it goes. A frame's load starts with a
// resource that is not the view's main one.
void WindowSetAccess::on_resource_started(WebKitWebView* view, WebKitWebResource* resource,
                                          WebKitURIRequest* request, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  const char* asked = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view uri = asked ? asked : "";
  if (resource == nullptr || resource != webkit_web_view_get_main_resource(view)) {
    guard_c_edge("a frame's start", [&] {
      if (auto mark = entry->causes.frame_started(uri); mark && resource != nullptr) {
        follow_frame_load(*entry, resource, *mark);
      }
    });
    return;
  }
  // The app answers these itself: they take no click's download (answer_handoff_schemes).
  const bool handed = uri.starts_with("tessellon:") || uri.starts_with("mailto:");
  guard_c_edge("a page's start", [&] {
    entry->causes.started(uri, entry->downloads, !handed);
    // A start nobody asked for took main from a load that held it.
    if (auto lost = entry->causes.take_lost()) take_main_away(*entry, std::move(*lost));
  });
}

// The view's load events are the main frame's alone: they redirect and commit the navigation a
// cause goes with. The hooks hear of a page at its commit.
void WindowSetAccess::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  // At the start the view may still show the last page's address, or none: the main resource,
  // whose load starts right after, says which navigation this is.
  if (event == WEBKIT_LOAD_STARTED) {
    entry->committed = false;
    return;
  }
  if (event == WEBKIT_LOAD_REDIRECTED) {
    const char* to = webkit_web_view_get_uri(view);
    entry->causes.redirected(to ? to : "");
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    entry->committed = true;
    const char* committed = shown_uri(*entry);
    entry->owner->note_address(entry->label, committed);
    const std::string_view address = committed ? committed : "";
    const bool asked = entry->causes.committing_asked();
    entry->downloads.page_loaded(entry->causes.committed());
    if (entry->taking_away) taken_page_committed(*entry, address, asked);
    // The app's files answer only the app's own page, once the app's load of it committed. An
    // older page committing late leaves the app's load that is still to come its own file.
    const bool still_asked = !entry->app_load.empty() && entry->causes.asked_for(entry->app_load);
    const bool own_page = is_app_origin(address) && app_document(view) != AppDocument::None;
    if (own_page) {
      set_app_document(view, AppDocument::Shown);
    } else if (!still_asked) {
      set_app_document(view, AppDocument::None);
    }
    if (own_page || !still_asked) entry->app_load.clear();
  } else if (event != WEBKIT_LOAD_FINISHED || !entry->committed) {
    return;
  }
  const char* uri = shown_uri(*entry);
  if (entry->hooks.load && uri != nullptr) {
    guard_c_edge("a page load", [&] { entry->hooks.load(uri, event == WEBKIT_LOAD_FINISHED); });
  }
}

// A navigation of the page itself that was left for its answer and never got one (the site is
// unreachable) is judged at its failure.
gboolean WindowSetAccess::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                         GError* error, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  // A navigation that turns into a download ends this way, and the download still brings its
  // cause; so does one whose redirect the app refused, which is over, and one whose page to show
  // was cut off while the engine checked its answer.
  if (uri != nullptr) {
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      entry->causes.interrupted(uri);
    } else {
      entry->causes.failed(uri, g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                                WEBKIT_NETWORK_ERROR_CANCELLED));
    }
    // Cut off with no navigation asked about after it: the page stopped it (window.stop()).
    // Whose cut-off it was is judged once the engine's events told so far are in.
    if (entry->causes.cut_off()) {
      later_on_entry(*entry, [](WindowSet::Entry& e) {
        if (auto again = e.causes.stopped()) take_main_away(e, std::move(*again));
      });
    }
  }
  if (uri == nullptr || !entry->hooks.frame_load) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  return guard_c_edge(
      "a failed load's judgement",
      [&]() -> gboolean {
        const auto awaited = take_awaiting(*entry, uri);
        if (!awaited) return FALSE;
        (void)entry->hooks.frame_load(
            shell::FrameLoadAsk{uri, true, awaited->gesture, awaited->gesture_id});
        return TRUE;  // judged: the page stays, with no error page in its place
      },
      gboolean{FALSE});
}

// The view's address runs ahead of its page: the engine sets it to a load's address as soon as
// the load is asked for, then to its redirects', and keeps it at the asked one after a Stay on the
// page's leave prompt, though the page stayed. The back-forward list's current item takes only
// what the main frame committed or moved to (a history push or replace, an anchor, a move back or
// forward), so the view's address is what main shows when that item names it too: a commit, a
// move within the page, or the page shown again after a load that did not come. (A move back
// across pages sets the item at its start, but the view shows its address only at its commit.) A
// move within the page while another load is under way changes no address the view shows; the
// view shows it when that load ends without a page.
void WindowSetAccess::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  guard_c_edge("a page's new address", [&] {
    // Without a load under way, the main frame moved within its page.
    const char* uri = webkit_web_view_get_uri(view);
    if (!webkit_web_view_is_loading(view)) entry->causes.moved(uri ? uri : "");
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    const char* shown = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    if (uri != nullptr && g_strcmp0(uri, shown) == 0) entry->owner->note_address(entry->label, uri);
  });
}

void WindowSet::set_navigation_hooks(std::string label, NavigationHooks hooks) {
  hooks_.insert_or_assign(std::move(label), std::move(hooks));
}

void WindowSet::note_address(const std::string& label, const char* uri, bool open) {
  std::lock_guard lock(addresses_mu_);
  if (!open) {
    addresses_.erase(label);
    return;
  }
  addresses_.insert_or_assign(label, uri ? std::optional<std::string>(uri) : std::nullopt);
}

bool WindowSet::has_window(std::string_view label) {
  std::lock_guard lock(addresses_mu_);
  return addresses_.contains(label);
}

std::optional<std::string> WindowSet::current_address(std::string_view label) {
  std::lock_guard lock(addresses_mu_);
  auto it = addresses_.find(label);
  return it == addresses_.end() ? std::nullopt : it->second;
}

std::expected<void, std::string> WindowSet::navigate(std::string_view label, std::string address,
                                                     shell::MainAsk ask) {
  return navigate_if(label, std::move(address), nullptr, ask);
}

std::expected<void, std::string> WindowSet::navigate_if(std::string_view label, std::string address,
                                                        std::function<bool()> still_wanted,
                                                        shell::MainAsk ask) {
  if (!has_window(label)) return std::unexpected(fmt::format("there is no window {}", label));
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    return std::unexpected(std::string("the address is not one"));
  }
  on_main_later([alive = alive_, label = std::string(label), address = std::move(address),
                 still_wanted = std::move(still_wanted), cause = load_cause(ask)] {
    if (*alive == nullptr || (still_wanted && !still_wanted())) return;
    WindowSet::Entry* entry = WindowSetAccess::live_entry(alive, label);
    if (entry == nullptr) return;
    // The app's own page that the view loads for the app brings the newest page state when it
    // comes: asked for again meanwhile, it is not loaded again. A page's leave prompt in its way
    // may keep it from ever coming (a Stay), so then it is asked for again. Shown, with no load
    // of another page on its way, it takes the state the app sends it and is not loaded again.
    const char* loading = webkit_web_view_get_uri(entry->view);
    if (is_app_origin(address) && !entry->app_load.empty() && !entry->app_load_prompted &&
        webkit_web_view_is_loading(entry->view) && loading != nullptr && is_app_origin(loading)) {
      return;
    }
    if (is_app_origin(address) && app_document(entry->view) == AppDocument::Shown &&
        !entry->causes.holds_main()) {
      return;
    }
    // A newer request replaces the load the page cut off.
    entry->taking_away.reset();
    if (cause.asked) entry->process_ends.asked();
    WindowSetAccess::load_for_app(*entry, address.c_str(), cause);
  });
  return {};
}

}  // namespace tessellon::platform

#include "platform/window_set.hpp"

#include <fmt/format.h>

#include "desktop/window_state_file.hpp"
#include "ipc/capability.hpp"
#include "platform/app_origin.hpp"
#include "platform/page_bridge_scripts.hpp"
#include "platform/window_placement.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {
namespace {

auto log() {
  return logging::get("tessellon_desktop_lib::platform::windows");
}

}  // namespace

struct CallReply::State {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ~State() {
    if (context != nullptr) g_object_unref(context);
    if (reply != nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the command was dropped");
      webkit_script_message_reply_unref(reply);
    }
  }
  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }
};

CallReply::CallReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : state_(std::make_shared<State>()) {
  state_->reply = webkit_script_message_reply_ref(reply);
  state_->context = JSC_CONTEXT(g_object_ref(context));
}

void CallReply::resolve(const util::Json& value) const {
  WebKitScriptMessageReply* reply = state_->take();
  if (reply == nullptr) return;
  // The JSON text travels as a string; the bridge parses it in the page.
  const std::string text = util::to_compact_json(value);
  JSCValue* result = jsc_value_new_string(state_->context, text.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  webkit_script_message_reply_unref(reply);
}

void CallReply::reject(std::string_view message) const {
  WebKitScriptMessageReply* reply = state_->take();
  if (reply == nullptr) return;
  webkit_script_message_reply_return_error_message(reply, std::string(message).c_str());
  webkit_script_message_reply_unref(reply);
}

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
};

struct WindowSetAccess {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    entry->owner->on_message(*entry, value, reply);
    return TRUE;
  }
  static std::string action_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
  }
  // Pages open no windows or popups: a new-window request is only reported to the hooks.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      const std::string uri = action_uri(decision);
      webkit_policy_decision_ignore(decision);
      if (entry->hooks.new_window) entry->hooks.new_window(uri);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && entry->hooks.navigation) {
      if (!entry->hooks.navigation(action_uri(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  // window.open asks for a view straight away, without a new-window policy decision first:
  // none is made, and the hooks hear of it as of any other new-window request.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (entry->hooks.new_window && uri != nullptr && *uri != '\0') entry->hooks.new_window(uri);
    return nullptr;
  }
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (entry->hooks.load && uri != nullptr) entry->hooks.load(uri, event == WEBKIT_LOAD_FINISHED);
  }
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    entry->owner->note_address(entry->label, webkit_web_view_get_uri(view));
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    WindowSet* owner = entry->owner;
    const std::string label = entry->label;
    owner->note_address(label, nullptr, false);
    if (entry->kept && entry->window) {
      entry->tracked.decorated = gtk_window_get_decorated(entry->window);
      owner->states_.insert_or_assign(label, entry->tracked);
    }
    entry->window = nullptr;
    entry->view = nullptr;
    if (entry->content) {
      g_signal_handlers_disconnect_by_data(entry->content, entry);
      g_object_unref(entry->content);
      entry->content = nullptr;
    }
    owner->entries_.erase(label);
  }
};

namespace {

// Kept windows follow their own geometry and state as the user changes them.
gboolean track_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& tracked = *static_cast<desktop::WindowState*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  const GdkWindowState flags = gtk_widget_get_window(widget)
                                   ? gdk_window_get_state(gtk_widget_get_window(widget))
                                   : GdkWindowState{};
  if ((flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0) {
    platform::read_normal_geometry(window, tracked);
  }
  return FALSE;
}

gboolean track_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& tracked = *static_cast<desktop::WindowState*>(data);
  tracked.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  tracked.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean mark_closing(GtkWidget*, GdkEvent*, gpointer data) {
  *static_cast<bool*>(data) = true;
  return FALSE;
}

void add_bridge_scripts(WebKitUserContentManager* content) {
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* page_world =
      webkit_user_script_new(kPageWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserScript* bridge_world = webkit_user_script_new_for_world(
      kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
  // The bridge's listener must be in place before the page's world can send anything.
  webkit_user_content_manager_add_script(content, bridge_world);
  webkit_user_content_manager_add_script(content, page_world);
  webkit_user_script_unref(bridge_world);
  webkit_user_script_unref(page_world);
}

}  // namespace

WindowSet::WindowSet(GtkApplication* app, WebKitWebContext* context, CallHandler handler)
    : app_(app),
      context_(context),
      handler_(std::move(handler)),
      alive_(std::make_shared<WindowSet*>(this)) {}

WindowSet::~WindowSet() {
  *alive_ = nullptr;
  while (!entries_.empty()) {
    Entry& entry = *entries_.begin()->second;
    entry.closing = true;
    if (entry.window) {
      gtk_widget_destroy(GTK_WIDGET(entry.window));  // on_destroy erases the entry
    } else {
      entries_.erase(entries_.begin());
    }
  }
}

std::expected<WebKitWebView*, std::string> WindowSet::open(const WindowSpec& spec) {
  if (auto* existing = view(spec.label)) return existing;
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->label = spec.label;
  entry->content = webkit_user_content_manager_new();
  add_bridge_scripts(entry->content);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          entry->content, kBridgeHandler, kBridgeWorld)) {
    g_object_unref(entry->content);
    return std::unexpected(fmt::format("could not register the page bridge of {}", spec.label));
  }
  g_signal_connect(entry->content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&WindowSetAccess::on_message), entry.get());

  // Views after the first share its web process.
  WebKitWebView* related = entries_.empty() ? nullptr : entries_.begin()->second->view;
  GObject* object =
      related
          ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                               "user-content-manager", entry->content, nullptr))
          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                               "user-content-manager", entry->content, nullptr));
  entry->view = WEBKIT_WEB_VIEW(object);
  if (!spec.user_agent.empty()) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(entry->view),
                                   spec.user_agent.c_str());
  }
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(entry->view), FALSE);
  if (auto hooks = hooks_.find(spec.label); hooks != hooks_.end()) entry->hooks = hooks->second;
  g_signal_connect(entry->view, "create", G_CALLBACK(&WindowSetAccess::on_create), entry.get());
  // Our policy refuses every new window, so scripts may ask for one and be heard.
  if (entry->hooks.new_window) {
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(entry->view), TRUE);
  }
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(&WindowSetAccess::on_decide_policy),
                   entry.get());
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(&WindowSetAccess::on_load_changed),
                   entry.get());
  g_signal_connect(entry->view, "notify::uri", G_CALLBACK(&WindowSetAccess::on_uri_changed),
                   entry.get());

  GtkWidget* window = app_ ? gtk_application_window_new(app_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, spec.title.c_str());
  gtk_window_set_default_size(entry->window, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(entry->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  entry->kept = state_file_.has_value() && desktop::keeps_window_state(spec.label);
  entry->tracked = desktop::WindowState{.width = spec.width, .height = spec.height};
  bool placed = false;
  if (entry->kept) {
    if (auto stored = states_.find(spec.label); stored != states_.end()) {
      entry->tracked = stored->second;
      placed = apply_window_state(entry->window, stored->second);
    }
    g_signal_connect(window, "configure-event", G_CALLBACK(track_configure), &entry->tracked);
    g_signal_connect(window, "window-state-event", G_CALLBACK(track_window_state), &entry->tracked);
    g_signal_connect(window, "delete-event", G_CALLBACK(mark_closing), &entry->closing);
    g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* e = static_cast<Entry*>(data);
                       if (!e->closing) e->tracked.visible = true;
                     }),
                     entry.get());
    g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* e = static_cast<Entry*>(data);
                       if (!e->closing) e->tracked.visible = false;
                     }),
                     entry.get());
  }
  if (!placed) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  if (spec.menu_bar) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), spec.menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(entry->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    gtk_widget_show_all(spec.menu_bar);
    gtk_widget_show(column);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  }
  g_signal_connect(window, "destroy", G_CALLBACK(&WindowSetAccess::on_destroy), entry.get());
  if (events_) {
    auto report = [](Entry* e, WindowEvent event) {
      if (e->owner->events_) e->owner->events_(e->label, event);
    };
    static decltype(report) reporter = report;
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::FocusGained);
                       return FALSE;
                     }),
                     entry.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::FocusLost);
                       return FALSE;
                     }),
                     entry.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::Moved);
                       return FALSE;
                     }),
                     entry.get());
    // A new scale factor moves the window's content as a move would.
    g_signal_connect(window, "notify::scale-factor",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::Moved);
                     }),
                     entry.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       reporter(static_cast<Entry*>(d), WindowEvent::CloseRequested);
                       return FALSE;
                     }),
                     entry.get());
  }
  if (spec.prepare) spec.prepare(entry->window);
  if (entry->tracked.visible) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(entry->view));  // the window stays hidden until presented
  }
  WebKitWebView* view = entry->view;
  note_address(spec.label, nullptr);
  entries_.emplace(spec.label, std::move(entry));
  webkit_web_view_load_uri(view, spec.url.c_str());
  return view;
}

GtkWindow* WindowSet::window(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->window;
}

WebKitWebView* WindowSet::view(std::string_view label) const {
  auto it = entries_.find(label);
  return it == entries_.end() ? nullptr : it->second->view;
}

void WindowSet::close(std::string_view label) {
  auto it = entries_.find(label);
  if (it == entries_.end() || it->second->window == nullptr) return;
  it->second->closing = true;
  gtk_window_close(it->second->window);
}

void WindowSet::keep_states_in(std::filesystem::path file) {
  states_ = desktop::load_window_states(file);
  state_file_ = std::move(file);
}

std::optional<desktop::WindowState> WindowSet::kept_state(std::string_view label) const {
  if (auto it = entries_.find(label); it != entries_.end() && it->second->kept) {
    desktop::WindowState state = it->second->tracked;
    if (it->second->window) state.decorated = gtk_window_get_decorated(it->second->window);
    return state;
  }
  if (auto it = states_.find(label); it != states_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> WindowSet::save_states() {
  if (!state_file_) return {};
  for (const auto& [label, entry] : entries_) {
    if (auto state = kept_state(label); state && entry->kept)
      states_.insert_or_assign(label, *state);
  }
  return desktop::save_window_states(*state_file_, states_);
}

namespace {

// Runs `work` on the main thread later, never inside the caller's own callback.
void on_main_later(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void WindowSet::set_navigation_hooks(std::string label, NavigationHooks hooks) {
  hooks_.insert_or_assign(std::move(label), std::move(hooks));
}

void WindowSet::set_opener(Opener opener) {
  opener_ = std::move(opener);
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

std::expected<void, std::string> WindowSet::navigate(std::string_view label, std::string address) {
  if (!has_window(label)) return std::unexpected(fmt::format("there is no window {}", label));
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    return std::unexpected(std::string("the address is not one"));
  }
  on_main_later([alive = alive_, label = std::string(label), address = std::move(address)] {
    WindowSet* self = *alive;
    if (self == nullptr) return;
    if (WebKitWebView* target = self->view(label)) {
      webkit_web_view_load_uri(target, address.c_str());
    }
  });
  return {};
}

void WindowSet::present(std::string_view label) {
  auto show = [alive = alive_, label = std::string(label)] {
    WindowSet* self = *alive;
    if (self == nullptr) return;
    if (GtkWindow* w = self->window(label)) {
      gtk_window_deiconify(w);
      gtk_window_present(w);
    }
  };
  if (g_main_context_is_owner(g_main_context_default())) {
    show();
  } else {
    on_main_later(std::move(show));
  }
}

std::expected<void, std::string> WindowSet::open_external(std::string address) {
  if (opener_) return opener_(address);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::expected<void, std::string> WindowSet::evaluate_script(std::string_view label,
                                                            std::string script) {
  if (!has_window(label)) return std::unexpected(fmt::format("there is no window {}", label));
  on_main_later([alive = alive_, label = std::string(label), script = std::move(script)] {
    WindowSet* self = *alive;
    if (self == nullptr) return;
    // The page's own world: the page listens there, and the script is the caller's fixed text.
    if (WebKitWebView* target = self->view(label)) {
      webkit_web_view_evaluate_javascript(target, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
  return {};
}

std::expected<void, std::string> WindowSet::emit(std::string_view label, std::string_view event,
                                                 std::string payload_json) {
  struct Delivery {
    std::shared_ptr<WindowSet*> alive;
    std::string label, event, payload;
  };
  auto* delivery =
      new Delivery{alive_, std::string(label), std::string(event), std::move(payload_json)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        if (WindowSet* self = *d->alive) self->deliver(d->label, d->event, d->payload);
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  return {};
}

void WindowSet::deliver(const std::string& label, const std::string& event,
                        const std::string& payload) {
  WebKitWebView* target = view(label);
  if (target == nullptr) return;
  const char* uri = webkit_web_view_get_uri(target);
  if (uri == nullptr || !is_app_origin(uri)) return;  // workbench pages get no page state
  auto parsed = util::parse_json(payload);
  if (!parsed) {
    log()->error("could not send {} to {}: {}", event, label, parsed.error());
    return;
  }
  // Both values are written by the JSON writer: no outside text is spliced into the script.
  const std::string script =
      fmt::format("window.__tessellonDeliver && window.__tessellonDeliver({}, {});",
                  util::to_compact_json(util::Json(event)), util::to_compact_json(*parsed));
  webkit_web_view_evaluate_javascript(target, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WindowSet::run_window_call(Entry& entry, std::string_view command) {
  if (command == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(entry.window)) {
      gtk_window_unmaximize(entry.window);
    } else {
      gtk_window_maximize(entry.window);
    }
  } else if (command == "plugin:window|start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(entry.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(entry.window, 1, x, y, GDK_CURRENT_TIME);
  }
}

void WindowSet::on_message(Entry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
  CallReply answer(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer.reject("the call is no JSON text");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = util::parse_json(text);
  g_free(text);
  if (!message || !message->is_object() || !message->contains("command") ||
      !(*message)["command"].is_string()) {
    answer.reject("the call is no command");
    return;
  }
  const std::string command = (*message)["command"].get<std::string>();
  const char* uri = entry.view ? webkit_web_view_get_uri(entry.view) : nullptr;
  const bool app_origin = uri != nullptr && is_app_origin(uri);
  if (auto allowed = ipc::check_access(command, {entry.label, app_origin}); !allowed) {
    answer.reject(allowed.error());
    return;
  }
  if (command.starts_with("plugin:event|")) {
    answer.resolve(nullptr);
    return;
  }
  if (command.starts_with("plugin:window|")) {
    run_window_call(entry, command);
    answer.resolve(nullptr);
    return;
  }
  util::Json args = message->contains("args") ? (*message)["args"] : util::Json::object();
  handler_(PageCall{entry.label, command, std::move(args)}, std::move(answer));
}

}  // namespace tessellon::platform

// Each window's web view and the command bridge of the app's pages: every call passes the
// capability check before the call handler sees it, and pushed events reach only documents of
// the app's origin.

#include <fmt/format.h>

#include "ipc/capability.hpp"
#include "platform/app_origin.hpp"
#include "platform/page_bridge_scripts.hpp"
#include "platform/page_event_scripts.hpp"
#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::platform {
namespace {

// Both scripts go into the top frame alone, at document start, and only on pages the allow list
// matches, so a frame or a page of another origin gets no bridge.
void add_bridge_scripts(WebKitUserContentManager* content) {
  const std::string allowed = std::string(kAppOrigin) + "/*";
  // WebKit reads the patterns up to the closing null pointer. The strings are borrowed from
  // `allowed`, which must outlive both script constructors.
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
  // The manager holds its own references by now, so only the local ones are dropped.
  webkit_user_script_unref(bridge_world);
  webkit_user_script_unref(page_world);
}

}  // namespace

// Shared by all copies of one CallReply, so that they answer the page once between them. A null
// `reply` means the answer has been given or handed out.
struct CallReply::State {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  // When the last copy goes without an answer, the page gets an error here; otherwise its promise
  // would stay pending.
  ~State() {
    if (context != nullptr) g_object_unref(context);
    if (reply != nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the command was dropped");
      webkit_script_message_reply_unref(reply);
    }
  }
  // Hands over the reply together with its reference, which the taker must release. The first
  // resolve or reject wins and later ones find null. The exchange is not atomic, so copies must
  // not answer from two threads at once.
  WebKitScriptMessageReply* take() { return std::exchange(reply, nullptr); }
};

// WebKit lends both objects only for the signal's duration. Own references let the answer come
// after the signal handler has returned.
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
  // A script value belongs to a context, which is why the state keeps the one the call came from.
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

gboolean WindowSetAccess::on_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  guard_c_edge("a page's command", [&] { entry->owner->on_message(*entry, value, reply); });
  // TRUE tells WebKit the message is taken care of, even if the answer comes later through the
  // reference CallReply holds.
  return TRUE;
}

// Scripts, handler and signal are in place before the view exists, so its first page already finds
// a working bridge. The signal carries the address of `entry`, which must therefore not move while
// the content manager can still emit.
std::expected<void, std::string> WindowSetAccess::create_view(WindowSet& set,
                                                              WindowSet::Entry& entry,
                                                              const WindowSpec& spec) {
  entry.content = webkit_user_content_manager_new();
  add_bridge_scripts(entry.content);
  // Registered for the bridge's world only: scripts in the page's own world do not see this
  // handler and have to go through the bridge script.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          entry.content, kBridgeHandler, kBridgeWorld)) {
    g_object_unref(entry.content);
    return std::unexpected(fmt::format("could not register the page bridge of {}", spec.label));
  }
  g_signal_connect(entry.content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&WindowSetAccess::on_message), &entry);

  // Views after the first share its web process.
  WebKitWebView* related = set.entries_.empty() ? nullptr : set.entries_.begin()->second->view;
  // These properties can be set only at construction. A related view takes over the web context of
  // the first one, so `web-context` is passed only when there is no view to relate to.
  GObject* object =
      related
          ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                               "user-content-manager", entry.content, nullptr))
          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", set.context_,
                                               "user-content-manager", entry.content, nullptr));
  entry.view = WEBKIT_WEB_VIEW(object);
  if (!spec.user_agent.empty()) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(entry.view),
                                   spec.user_agent.c_str());
  }
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(entry.view), FALSE);
  return {};
}

// Success means only that the script was queued. If the window or the whole set is gone when the
// main thread gets to it, the script is dropped silently.
std::expected<void, std::string> WindowSet::evaluate_script(std::string_view label,
                                                            std::string script) {
  if (!has_window(label)) return std::unexpected(fmt::format("there is no window {}", label));
  on_main_later([alive = alive_, label = std::string(label), script = std::move(script)] {
    WindowSet* self = *alive;
    if (self == nullptr) return;
    // The caller's fixed text, run so that nothing the page does with it counts as a click.
    if (WebKitWebView* target = self->view(label)) {
      const std::string quiet = without_click(script);
      webkit_web_view_evaluate_javascript(target, quiet.c_str(), -1, kEventWorld, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
  return {};
}

// Always reports success: a missing window, a foreign page or a broken payload shows up only in
// `deliver`. On the thread that owns the main context the delivery may run before this returns;
// from other threads it is queued.
std::expected<void, std::string> WindowSet::emit(std::string_view label, std::string_view event,
                                                 std::string payload_json) {
  struct Delivery {
    std::shared_ptr<WindowSet*> alive;
    std::string label, event, payload;
  };
  // The destroy callback below owns this object and frees it after the one run, so the lambda must
  // not delete it.
  auto* delivery =
      new Delivery{alive_, std::string(label), std::string(event), std::move(payload_json)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        guard_c_edge("an event for a page", [d] {
          if (WindowSet* self = *d->alive) self->deliver(d->label, d->event, d->payload);
        });
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  return {};
}

void WindowSet::deliver(const std::string& label, const std::string& event,
                        const std::string& payload) {
  WebKitWebView* target = view(label);
  if (target == nullptr) return;
  // The origin is judged at delivery, not when the event was emitted, because the window may have
  // navigated in between.
  const char* uri = webkit_web_view_get_uri(target);
  if (uri == nullptr || !is_app_origin(uri)) return;  // workbench pages get no page state
  // Parsing and writing the payload anew keeps malformed JSON out of the script. Event `tick` with
  // payload `{"n": 1}` becomes `window.__tessellonDeliver && window.__tessellonDeliver("tick",
  // {"n":1});`, which does nothing where the function is not defined.
  auto parsed = util::parse_json(payload);
  if (!parsed) {
    logs::platform_windows()->error("could not send {} to {}: {}", event, label, parsed.error());
    return;
  }
  // Both values are written by the JSON writer: no outside text is spliced into the script.
  const std::string script =
      fmt::format("window.__tessellonDeliver && window.__tessellonDeliver({}, {});",
                  util::to_compact_json(util::Json(event)), util::to_compact_json(*parsed));
  webkit_web_view_evaluate_javascript(target, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

// A command that matches neither branch does nothing, and the caller still resolves it with null.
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
    // The page's message carries no GDK event, so the pointer is asked for its position in root
    // coordinates, which the move drag expects. Button 1 is the primary one.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(entry.window, 1, x, y, GDK_CURRENT_TIME);
  }
}

// The answer object is made first so that each way out, an early return or an exception included,
// leaves the page with a reply.
void WindowSet::on_message(Entry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
  CallReply answer(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer.reject("the call is no JSON text");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = util::parse_json(text);
  g_free(text);
  // The order matters: each test makes the next one valid, and `command` is read only once it is
  // known to be a string.
  if (!message || !message->is_object() || !message->contains("command") ||
      !(*message)["command"].is_string()) {
    answer.reject("the call is no command");
    return;
  }
  const std::string command = (*message)["command"].get<std::string>();
  // Before the first load there is no address, and the call then counts as coming from outside the
  // app's origin.
  const char* uri = entry.view ? webkit_web_view_get_uri(entry.view) : nullptr;
  const bool app_origin = uri != nullptr && is_app_origin(uri);
  if (auto allowed = ipc::check_access(command, {entry.label, app_origin}); !allowed) {
    answer.reject(allowed.error());
    return;
  }
  // Event commands have nothing to do on this side, since `deliver` pushes events unasked. They
  // are acknowledged, but only after the access check.
  if (command.starts_with("plugin:event|")) {
    answer.resolve(nullptr);
    return;
  }
  if (command.starts_with("plugin:window|")) {
    run_window_call(entry, command);
    answer.resolve(nullptr);
    return;
  }
  // Missing `args` become an empty object, while an explicit null is passed on as null.
  util::Json args = message->contains("args") ? (*message)["args"] : util::Json::object();
  // The handler now owns the answer and may keep it for later; letting go of it unanswered sends
  // the page the "dropped" error.
  handler_(PageCall{entry.label, command, std::move(args)}, std::move(answer));
}

}  // namespace tessellon::platform

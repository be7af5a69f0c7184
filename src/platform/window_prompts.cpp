// The engine's prompts in a window's view, which only the user answers, and what their answers
// tell about the load they were for. The engine's own dialogs ask; the app only listens:
// - a password prompt the user cancels ends its load as the user chose: that cancel is no page's
//   cut-off, and nothing asks for the load again;
// - while a page's leave prompt shows, the navigation it is about waits for the user, so its load
//   is not taken for one the page dropped; answered Stay, it never starts, and the app's own page
//   it was about is asked for again when the app asks for it next.

#include <memory>

#include "platform/window_set_entry.hpp"
#include "runtime/c_edge.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace tessellon::platform {

namespace {

// One password prompt for the load under way in a window.
struct Prompt {
  std::shared_ptr<WindowSet*> alive;
  std::string label;
  bool load_failed = false;  // the load failed first: the engine's own cancel follows
};

// The prompt is for the site of the main frame's load under way that the user, the app or a
// click asked for.
bool for_load_under_way(const desktop::LoadCauses& causes, WebKitAuthenticationRequest* request) {
  const auto under_way = causes.asked_under_way();
  if (!under_way || webkit_authentication_request_is_for_proxy(request)) return false;
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  if (origin == nullptr) return false;
  gchar* text = webkit_security_origin_to_string(origin);
  const bool same = text != nullptr && shell::same_origin(text, *under_way);
  g_free(text);
  webkit_security_origin_unref(origin);
  return same;
}

void forget_prompt(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<Prompt>*>(data);
}

}  // namespace

gboolean WindowSetAccess::on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                          gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  guard_c_edge("a password prompt", [&] {
    if (!for_load_under_way(entry->causes, request)) return;
    auto prompt = std::make_shared<Prompt>(Prompt{entry->owner->alive_, entry->label});
    // When the load fails (the page cut it off, another load replaced it), the engine cancels the
    // prompt itself, after the load's main resource failed.
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
      g_signal_connect_data(resource, "failed",
                            G_CALLBACK(+[](WebKitWebResource*, GError*, gpointer data) {
                              (*static_cast<std::shared_ptr<Prompt>*>(data))->load_failed = true;
                            }),
                            new std::shared_ptr<Prompt>(prompt), &forget_prompt, GConnectFlags{});
    }
    g_signal_connect_data(
        request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*, gpointer data) {
          const auto& prompt = *static_cast<std::shared_ptr<Prompt>*>(data);
          if (prompt->load_failed) return;
          guard_c_edge("a cancelled password prompt", [&] {
            if (auto* e = live_entry(prompt->alive, prompt->label)) e->causes.prompt_cancelled();
          });
        }),
        new std::shared_ptr<Prompt>(prompt), &forget_prompt, GConnectFlags{});
  });
  return FALSE;  // the engine's own prompt asks the user
}

gboolean WindowSetAccess::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                           gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    auto* entry = static_cast<WindowSet::Entry*>(data);
    entry->causes.leave_prompt();
    entry->app_load_prompted = true;
  }
  return FALSE;  // the engine's own prompt asks the user
}

}  // namespace tessellon::platform

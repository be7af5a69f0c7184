// The navigations of each window's web view, judged by the hooks of its label, and the address
// each window shows, readable from any thread.

#include <fmt/format.h>

#include "platform/window_set_entry.hpp"

namespace tessellon::platform {

void WindowSetAccess::watch_navigation(WindowSet& set, WindowSet::Entry& entry) {
  if (auto hooks = set.hooks_.find(entry.label); hooks != set.hooks_.end()) {
    entry.hooks = hooks->second;
  }
  g_signal_connect(entry.view, "create", G_CALLBACK(&WindowSetAccess::on_create), &entry);
  // Our policy refuses every new window, so scripts may ask for one and be heard.
  if (entry.hooks.new_window) {
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(entry.view), TRUE);
  }
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(&WindowSetAccess::on_decide_policy),
                   &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(&WindowSetAccess::on_load_changed),
                   &entry);
  g_signal_connect(entry.view, "notify::uri", G_CALLBACK(&WindowSetAccess::on_uri_changed),
                   &entry);
}

std::string WindowSetAccess::action_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Pages open no windows or popups: a new-window request is only reported to the hooks.
gboolean WindowSetAccess::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
GtkWidget* WindowSetAccess::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (entry->hooks.new_window && uri != nullptr && *uri != '\0') entry->hooks.new_window(uri);
  return nullptr;
}

void WindowSetAccess::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (entry->hooks.load && uri != nullptr) entry->hooks.load(uri, event == WEBKIT_LOAD_FINISHED);
}

void WindowSetAccess::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowSet::Entry*>(data);
  entry->owner->note_address(entry->label, webkit_web_view_get_uri(view));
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

}  // namespace tessellon::platform

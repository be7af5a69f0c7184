#pragma once
// A stand-in org.freedesktop.Notifications service on the test's session bus. It owns the name
// on a connection of its own, served by a thread of its own, and keeps every notification it
// was sent as "app|summary|body", and who it says it comes from (`senders`). It says it reads
// markup in bodies when asked to.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessellon::testing {

class StandInNotificationServer {
 public:
  explicit StandInNotificationServer(bool body_markup = true) : body_markup_(body_markup) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    owned_ = owned.get();
  }
  ~StandInNotificationServer() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  StandInNotificationServer(const StandInNotificationServer&) = delete;
  StandInNotificationServer& operator=(const StandInNotificationServer&) = delete;

  bool ready() const { return owned_; }

  // The icon and the desktop-entry hint of each notification, as "icon|entry".
  std::vector<std::string> senders() const {
    std::lock_guard lock(mu_);
    return senders_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The replaces_id of each notification; the server numbers them 1, 2, 3 in its answers.
  std::vector<std::uint32_t> replaces() const {
    std::lock_guard lock(mu_);
    return replaces_;
  }

  // Waits until `count` notifications have arrived or `limit` passed, turning the default main
  // context meanwhile (the caller owns it) so that the sender's replies are handled.
  std::vector<std::string> wait_for(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (calls().size() < count && std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return calls();
  }

 private:
  static constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
  </interface>
</node>)";

  void serve(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = nullptr;
    bool owned = false;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&StandInNotificationServer::on_call, nullptr,
                                               nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    if (owned) loop_ = g_main_loop_new(context, FALSE);
    ready.set_value(owned);
    if (loop_) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<StandInNotificationServer*>(data);
    if (std::string_view(method) == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (self->body_markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    GVariant* hints = g_variant_get_child_value(params, 6);
    const gchar* entry = nullptr;
    if (!g_variant_lookup(hints, "desktop-entry", "&s", &entry)) entry = "";
    guint32 id = 0;
    {
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(std::string(app) + "|" + summary + "|" + body);
      self->senders_.push_back(std::string(icon) + "|" + entry);
      self->replaces_.push_back(replaces);
      id = static_cast<guint32>(self->calls_.size());
    }
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  const bool body_markup_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;  // written before `ready` is set, read after
  bool owned_ = false;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::string> senders_;  // "icon|desktop-entry hint" of each call
  std::vector<std::uint32_t> replaces_;
};

}  // namespace tessellon::testing

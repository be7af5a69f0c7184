// Desktop notifications reach a stand-in org.freedesktop.Notifications service on the test's
// session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_notifications.hpp"

namespace tessellon::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Owns the service's name on a connection of its own, dispatched on the test's thread.
class StandInNotificationServer {
 public:
  StandInNotificationServer() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{
        &StandInNotificationServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  ~StandInNotificationServer() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  bool ready() const { return owned_; }
  // Dispatches calls until `count` have arrived or `limit` passed.
  const std::vector<std::string>& wait_for(std::size_t count,
                                           std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (calls_.size() < count && std::chrono::steady_clock::now() < end) {
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<StandInNotificationServer*>(data);
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    self->calls_.push_back(std::string(method) + ":" + app + "|" + summary + "|" + body);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  std::vector<std::string> calls_;
};

TEST(DesktopNotifications, ReachTheNotificationService) {
  StandInNotificationServer server;
  if (!server.ready()) GTEST_SKIP() << "no session bus of our own";
  DesktopNotifier notifier;
  ASSERT_TRUE(notifier.notify("Tessellon updated", std::string("You’re now on Tessellon 2.0.")));
  ASSERT_TRUE(notifier.notify("Finish updating", std::nullopt));
  EXPECT_EQ(
      server.wait_for(2),
      (std::vector<std::string>{"Notify:Tessellon|Tessellon updated|You’re now on Tessellon 2.0.",
                                "Notify:Tessellon|Finish updating|"}));
}

}  // namespace
}  // namespace tessellon::platform

/*
 * Sends notifications to the desktop's notification server by asynchronous D-Bus calls and
 * remembers, per key, the id to replace next time. The first send that reaches the bus queues its
 * note and asks for the server's capabilities; notes queue up until the answer or its failure
 * settles whether bodies are escaped, and later ones go out directly. One mutex guards the queue,
 * that setting and the ids. The callbacks own references to the shared state, so it outlives the
 * notifier while a reply is pending.
 */
#include "platform/desktop_notifications.hpp"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/app_icon.hpp"
#include "runtime/c_edge.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"
#include "util/markup_text.hpp"

namespace tessellon::platform {
namespace {

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Also bounds how long notes wait: a timeout comes back as an error, which releases the queue.
constexpr int kCapabilitiesLimitMs = 5000;

struct Note {
  std::string title;
  std::string body;
  std::optional<std::string> key;  // what a later note with this key replaces
};

}  // namespace

struct DesktopNotifier::State {
  ~State() {
    if (bus) g_object_unref(bus);
  }

  // Under `mu`, once the capabilities are known.
  void send(const Note& note) {
    // The capability concerns bodies alone, so the title goes out as given.
    const std::string body = *body_markup ? util::escape_markup(note.body) : note.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop ties the notification to the app's launcher entry (its name, icon, settings).
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    // 0 replaces nothing. If the server answered 7 for key "a", the next note with "a" is sent
    // with 7.
    guint32 replaces = 0;
    if (note.key) {
      if (const auto last = shown.find(*note.key); last != shown.end()) replaces = last->second;
    }
    // Takes over the contents of both builders; the result is floating, and the call that sends it
    // consumes it.
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, kAppIconName,
                                   note.title.c_str(), body.c_str(), &actions, &hints, -1);
    if (!note.key) {
      // Sent by GDBus's own worker; the reply is not read.
      g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return;
    }
    // The reply gives the id that the next note with this key replaces.
    g_dbus_connection_call(bus, kService, kPath, kService, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &State::on_notified,
                           new Shown{self_ref.lock(), *note.key});
  }

  struct Shown {
    std::shared_ptr<State> state;
    std::string key;
  };

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    // Held outside the guarded block, so it is freed on the early return as well.
    std::unique_ptr<Shown> held(static_cast<Shown*>(data));
    guard_c_edge("the notification server's id", [&] {
      GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
      if (!reply || !held->state) return;
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      std::lock_guard lock(held->state->mu);
      // 0 is not stored, as it would mean "replaces nothing" in a later send.
      if (id != 0) held->state->shown[held->key] = id;
    });
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
    guard_c_edge("the notification server's answer",
                 [&] { (*held)->take_capabilities(source, result); });
  }

  void take_capabilities(GObject* source, GAsyncResult* result) {
    State& self = *this;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A server that does not say counts as one that reads markup: escaping is the safe side.
    bool markup = true;
    if (reply) {
      markup = false;
      GVariantIter* caps = nullptr;
      g_variant_get(reply, "(as)", &caps);
      const gchar* cap = nullptr;
      // Each `cap` points into the reply's own data, so the reply is released only after the loop.
      while (g_variant_iter_loop(caps, "&s", &cap)) {
        if (std::string_view(cap) == "body-markup") markup = true;
      }
      g_variant_iter_free(caps);
      g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    // Held until the queue is flushed, so a concurrent notify() cannot get its note ahead of the
    // waiting ones.
    std::lock_guard lock(self.mu);
    self.body_markup = markup;
    for (const Note& note : self.waiting) self.send(note);
    self.waiting.clear();
  }

  std::string app_name;
  // Weak, because a strong reference to itself would keep the state alive forever.
  std::weak_ptr<State> self_ref;
  std::mutex mu;
  // The server's id of the last note sent with each key.
  std::map<std::string, guint32> shown;
  GDBusConnection* bus = nullptr;  // taken on the first send
  // Whether the server reads markup in bodies; unknown until its answer comes back.
  std::optional<bool> body_markup;
  bool asking = false;
  std::vector<Note> waiting;
};

DesktopNotifier::DesktopNotifier(std::string app_name) : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  state_->self_ref = state_;
}

// Drops only the notifier's own reference: notes still waiting go out if the capabilities answer
// is delivered later.
DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::notify(const std::string& title, const std::optional<std::string>& body,
                             const std::optional<std::string>& replace_key) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (!s.bus) {
    GError* error = nullptr;
    // On failure `bus` stays null, so the next call tries to connect again.
    s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!s.bus) {
      logs::shell_notice()->warn("no session bus for desktop notifications: {}",
                                 error ? error->message : "unknown");
      if (error) g_error_free(error);
      return false;
    }
  }
  Note note{title, body.value_or(""), replace_key};
  if (s.body_markup) {
    s.send(note);
    return true;
  }
  s.waiting.push_back(std::move(note));
  // Only one question is asked; notes arriving before its answer just join the queue.
  if (!s.asking) {
    s.asking = true;
    g_dbus_connection_call(s.bus, kService, kPath, kService, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCapabilitiesLimitMs,
                           nullptr, &State::on_capabilities, new std::shared_ptr<State>(state_));
  }
  return true;
}

}  // namespace tessellon::platform

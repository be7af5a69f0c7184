#pragma once
// Desktop notifications through the session bus's org.freedesktop.Notifications service. A send
// is not awaited and not retried: a desktop without the service simply shows nothing. Bodies
// carry other people's texts, so they are escaped for servers that read markup in them.

#include <memory>
#include <optional>
#include <string>

namespace tessellon::platform {

// The launcher entry's name without ".desktop", as the notification service wants it.
inline constexpr const char* kDesktopEntry = "org.tessellon.desktop";

class DesktopNotifier {
 public:
  explicit DesktopNotifier(std::string app_name = "Tessellon");
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // From any thread. False when the session bus could not be reached. The first send asks the
  // server whether it reads markup; sends wait for that answer and keep their order.
  // With `replace_key`, the notification replaces the last one sent with the same key whose id
  // the server has given back (replaces_id); the server's answer comes back through the calling
  // thread's main context, so keyed sends are for the main thread.
  bool notify(const std::string& title, const std::optional<std::string>& body,
              const std::optional<std::string>& replace_key = std::nullopt);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the bus's pending replies
};

}  // namespace tessellon::platform

#pragma once
// Who asked for what `main` shows. A request that waits on the service, the tool or a connection
// navigates only while it is the newest; the app's own navigations (a landing, a reload) give way
// to the user's, and a user's request holds them back until its own address starts loading.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace tessellon::shell {

class Shell;

// How many requests for `main` the user had made when the app noted it.
struct UserRequestMark {
  std::uint64_t count = 0;
  friend bool operator==(const UserRequestMark&, const UserRequestMark&) = default;
};

namespace main_ask {
// A page's link or new window that no click of the user's in the page started: it gives way to
// the user's request on its way and holds nothing back, and its load brings no free download.
struct Page {};
// The user: a menu item, a key, a link handed over, a connect or a switch of machine, Manage
// Connections, the hosted link (the load brings the page its free download); or, `in_page`, a
// page's link or new window that a click or key of the user's in the page started, whose load
// brings that click's one download (`gesture`) while the click still had it, and else none.
struct User {
  std::optional<std::uint64_t> gesture;
  bool in_page = false;
};
// The app on its own, for something that began at `since` (a sign-in that lands, a reload, a
// reconnect).
struct App {
  UserRequestMark since;
};
}  // namespace main_ask
// Who asked for a load of `main`; it goes with the load down to the navigation the engine makes.
// Made without saying who, it is the page's, which may least.
using MainAsk = std::variant<main_ask::Page, main_ask::User, main_ask::App>;

// A page's link or new window: the user's when a click or key of the user's in the page started
// it (with that click's download while it had one: `gesture`), else the page's own. Never the
// user's request of the app, which brings the free download.
inline MainAsk page_request_ask(bool user_gesture, std::optional<std::uint64_t> gesture) {
  if (user_gesture) return main_ask::User{.gesture = gesture, .in_page = true};
  return main_ask::Page{};
}

struct MainRequests {
  std::uint64_t newest = 0;                   // every request counts
  std::uint64_t by_user = 0;                  // the user's requests
  std::optional<std::uint64_t> user_waiting;  // the user's newest, until its load started or it ended
};

UserRequestMark user_request_mark(const MainRequests& requests);

// Starts a request: its number, or why the app's own request gives way to the user's.
std::expected<std::uint64_t, std::string_view> begin_main_request(MainRequests& requests,
                                                                  const MainAsk& ask);
// A request of the user's that does not hold the app's own back while it waits (a page of the
// app's own, shown at once): it supersedes what waits, and the app's requests begun before it
// give way. Its number.
std::uint64_t note_user_request(MainRequests& requests);
bool is_newest_main_request(const MainRequests& requests, std::uint64_t request);
// `request` started its load or ended: the app's own requests may follow it again.
void settle_main_request(MainRequests& requests, std::uint64_t request);

// Where the app's own request starts from: it gives way to the user's requests after.
main_ask::App app_ask_now(Shell& shell);
// Starts a request; when the app's own gives way, logs at info "not {doing}: {why}" and gives
// none.
std::optional<std::uint64_t> begin_main_request(Shell& shell, const MainAsk& ask,
                                                std::string_view doing);
// True while `request` is the newest request for `main`; otherwise logs at info
// "not {doing}: a newer request for main came".
bool still_newest_main_request(const MainRequests& requests, std::uint64_t request,
                               std::string_view doing);
bool still_newest_main_request(Shell& shell, std::uint64_t request, std::string_view doing);

// Settles a request when the last of its holders lets go: shared between the task that waits and
// the load it hands to the UI thread, so that the wait ends when that load starts there (or was
// dropped), not when it was handed over. A request whose wait goes on past its load (through the
// entry page to its route) is handed on, and whoever follows it settles it.
class MainRequestHold {
 public:
  MainRequestHold(const std::shared_ptr<Shell>& shell, std::uint64_t request, MainAsk ask);
  MainRequestHold(const MainRequestHold&) = delete;
  MainRequestHold& operator=(const MainRequestHold&) = delete;
  ~MainRequestHold();
  std::uint64_t request() const { return request_; }
  // Who asked: the load that answers the request carries it.
  const MainAsk& ask() const { return ask_; }
  void hand_on() { handed_on_ = true; }

 private:
  std::weak_ptr<Shell> shell_;
  std::uint64_t request_;
  MainAsk ask_;
  bool handed_on_ = false;
};

}  // namespace tessellon::shell

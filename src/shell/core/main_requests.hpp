#pragma once
// Who asked for what `main` shows. A request that waits on the service or the tool navigates only
// while it is the newest; the app's own navigations (a landing, a reload) give way to the user's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

namespace tessellon::shell {

// How many requests for `main` the user had made when the app noted it.
struct UserRequestMark {
  std::uint64_t count = 0;
  friend bool operator==(const UserRequestMark&, const UserRequestMark&) = default;
};

namespace main_ask {
struct User {};  // a menu item, a click in a page, a link
// The app on its own, for something that began at `since` (a sign-in that lands, a reload).
struct App {
  UserRequestMark since;
};
}  // namespace main_ask
using MainAsk = std::variant<main_ask::User, main_ask::App>;

struct MainRequests {
  std::uint64_t newest = 0;                   // every request counts
  std::uint64_t by_user = 0;                  // the user's requests
  std::optional<std::uint64_t> user_waiting;  // the user's newest, until it navigated or ended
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
// `request` navigated or ended: the app's own requests may follow it again.
void settle_main_request(MainRequests& requests, std::uint64_t request);

}  // namespace tessellon::shell

#include "shell/core/main_requests.hpp"

namespace tessellon::shell {

UserRequestMark user_request_mark(const MainRequests& requests) {
  return UserRequestMark{requests.by_user};
}

std::expected<std::uint64_t, std::string_view> begin_main_request(MainRequests& requests,
                                                                  const MainAsk& ask) {
  if (const auto* app = std::get_if<main_ask::App>(&ask)) {
    if (app->since.count != requests.by_user) {
      return std::unexpected(std::string_view("the user asked for something else since"));
    }
    if (requests.user_waiting) {
      return std::unexpected(std::string_view("the user's own request is still on its way"));
    }
    return ++requests.newest;
  }
  ++requests.by_user;
  requests.user_waiting = ++requests.newest;
  return requests.newest;
}

std::uint64_t note_user_request(MainRequests& requests) {
  const std::uint64_t request = *begin_main_request(requests, main_ask::User{});
  settle_main_request(requests, request);
  return request;
}

bool is_newest_main_request(const MainRequests& requests, std::uint64_t request) {
  return requests.newest == request;
}

void settle_main_request(MainRequests& requests, std::uint64_t request) {
  if (requests.user_waiting == request) requests.user_waiting.reset();
}

}  // namespace tessellon::shell

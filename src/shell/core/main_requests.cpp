/*
 * Settles which request for main may go ahead, using counters kept in the shell's model. Each
 * accepted request gets the next number and stays valid while no higher one exists; a user's
 * request also blocks other asks until it is settled. The usual path is to begin, check that the
 * number is still the newest before acting, then settle. Functions taking MainRequests do not
 * lock, while those taking Shell lock the model themselves.
 */
#include "shell/core/main_requests.hpp"

#include "shell/core/shell.hpp"
#include "util/log_targets.hpp"
#include "util/logging.hpp"

namespace tessellon::shell {

UserRequestMark user_request_mark(const MainRequests& requests) {
  return UserRequestMark{requests.by_user};
}

std::expected<std::uint64_t, std::string_view> begin_main_request(MainRequests& requests,
                                                                  const MainAsk& ask) {
  if (!std::holds_alternative<main_ask::User>(ask)) {
    const auto* app = std::get_if<main_ask::App>(&ask);
    // A mark taken when `by_user` was 3 is refused once the user's next request makes it 4, even
    // if that request has already been settled.
    if (app != nullptr && app->since.count != requests.by_user) {
      return std::unexpected(std::string_view("the user asked for something else since"));
    }
    if (requests.user_waiting) {
      return std::unexpected(std::string_view("the user's own request is still on its way"));
    }
    return ++requests.newest;
  }
  ++requests.by_user;
  // A second user request replaces the first as the one waited for, so settling the older number
  // later changes nothing.
  requests.user_waiting = ++requests.newest;
  return requests.newest;
}

// Beginning and settling at once outdates earlier requests and marks without leaving later asks
// blocked. The dereference holds because a user's ask is never refused.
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

main_ask::App app_ask_now(Shell& shell) {
  return main_ask::App{user_request_mark(lock_shell_state(shell)->main_requests)};
}

std::optional<std::uint64_t> begin_main_request(Shell& shell, const MainAsk& ask,
                                                std::string_view doing) {
  // Filled inside the block so that the refusal is logged after the lock is released.
  std::expected<std::uint64_t, std::string_view> begun;
  {
    auto model = lock_shell_state(shell);
    begun = begin_main_request(model->main_requests, ask);
  }
  if (begun) return *begun;
  logs::shell()->info("not {}: {}", doing, begun.error());
  return std::nullopt;
}

bool still_newest_main_request(const MainRequests& requests, std::uint64_t request,
                               std::string_view doing) {
  if (is_newest_main_request(requests, request)) return true;
  logs::shell()->info("not {}: a newer request for main came", doing);
  return false;
}

bool still_newest_main_request(Shell& shell, std::uint64_t request, std::string_view doing) {
  return still_newest_main_request(lock_shell_state(shell)->main_requests, request, doing);
}

MainRequestHold::MainRequestHold(const std::shared_ptr<Shell>& shell, std::uint64_t request,
                                 MainAsk ask)
    : shell_(shell), request_(request), ask_(ask) {}

// Settles the request on whichever path drops the hold, unless it was handed on. The weak pointer
// may find the shell gone, and then nothing is left to settle. Exceptions stop here because one
// leaving a destructor would end the program.
MainRequestHold::~MainRequestHold() {
  if (handed_on_) return;
  const std::shared_ptr<Shell> shell = shell_.lock();
  if (!shell) return;
  try {
    settle_main_request(lock_shell_state(*shell)->main_requests, request_);
  } catch (const std::exception&) {
    // A poisoned model has named itself to whoever took it first.
  }
}

}  // namespace tessellon::shell

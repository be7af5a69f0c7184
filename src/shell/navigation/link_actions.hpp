#pragma once
// Carrying out `tessellon://` links: acting on what `main` meets, the entry of deep links, what
// each link does and which senders it accepts, and the queue of links waiting for boot.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "shell/core/account_types.hpp"
#include "shell/core/shell.hpp"
#include "shell/navigation/app_link.hpp"
#include "shell/navigation/desktop_handoff.hpp"

namespace tessellon::shell {

// A link that arrived before boot was ready; it runs after boot as `Deferred`.
struct QueuedLink {
  AppLink link;
  LinkSender sender = LinkSender::Deferred;
  MainAsk ask;  // who asked for it
};

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Acts on an address a window met; true lets the navigation go on. An address for the desktop
// goes out only as `hand_off` allows; a link runs for `who` asked. Main thread; never waits.
bool dispatch_link(const ShellRef& shell, const LinkTarget& target, const Url& address,
                   HandoffAsk ask, MainAsk who);

// An address a page's navigation hands to the desktop: opened when `judge_handoff` allows it,
// else refused with a warn line that names its scheme and host only.
void hand_off(Shell& shell, const Url& address, HandoffAsk ask);

// The system's default handler for the address, when `desktop_address` lets it out (a mailto:
// address loses the fields a mail program should not take); a refusal or failure is logged.
void open_in_browser(Shell& shell, const std::string& address);

// The deep-link event's payload: a JSON array of link texts, each handled in order.
void on_deep_link_event(const ShellRef& shell, std::string_view payload);
// One link text from the desktop (at start, from a second start or while running).
void handle_app_link(const ShellRef& shell, std::string_view text);

// `ask`: who asked (the user, or a page without a live gesture); the loads the link leads to
// carry it.
void link_action_task(const ShellRef& shell, AppLink link, LinkSender sender, MainAsk ask);
// A link handed over from the desktop: the user's.
void deep_link_action_task(const ShellRef& shell, AppLink link);

Task<void> run_link_action_impl(AppLink link, ShellRef shell, LinkSender sender, MainAsk ask);
// Carries out one link once, with the gates of its sender, for who asked.
inline Task<void> run_link_action(AppLink link, ShellRef shell, LinkSender sender, MainAsk ask) {
  return run_link_action_impl(std::move(link), std::move(shell), sender, ask);
}

// The organisation the page in `main` works in, by what it shows.
std::optional<std::string> current_context_id(Shell& shell);

namespace sign_out_choice {
struct One {
  Organisation organisation;
  friend bool operator==(const One&, const One&) = default;
};
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Several {
  friend bool operator==(const Several&, const Several&) = default;
};
}  // namespace sign_out_choice
using SignOutChoice =
    std::variant<sign_out_choice::One, sign_out_choice::None, sign_out_choice::Several>;

// Which organisation a request means: the requested id, else the page's, else the only one.
SignOutChoice choose_sign_out_target(const std::vector<Organisation>& organisations,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& page_organisation);

}  // namespace tessellon::shell

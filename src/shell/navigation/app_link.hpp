#pragma once
// `tessellon://` links: their grammar and parsed form, who sent them, and what any address met
// in `main` is (stay in the page, run a link, open in the browser, or refuse).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/core/account_types.hpp"
#include "shell/core/navigation_state.hpp"
#include "shell/navigation/navigation_url.hpp"

namespace tessellon::shell {

namespace app_link {
struct Open {
  std::string path;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Local {
  friend bool operator==(const Local&, const Local&) = default;
};
struct Crew {
  std::optional<std::string> path;
  std::optional<std::string> organization_id;
  friend bool operator==(const Crew&, const Crew&) = default;
};
struct AuthLogin {
  std::optional<std::string> organization_id;
  LoginScreen screen = LoginScreen::None;
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
struct AuthLogout {
  friend bool operator==(const AuthLogout&, const AuthLogout&) = default;
};
struct AuthDone {
  friend bool operator==(const AuthDone&, const AuthDone&) = default;
};
struct CheckUpdates {
  friend bool operator==(const CheckUpdates&, const CheckUpdates&) = default;
};
struct Connections {
  friend bool operator==(const Connections&, const Connections&) = default;
};
struct ConnectionsManage {
  friend bool operator==(const ConnectionsManage&, const ConnectionsManage&) = default;
};
struct Connect {
  std::string to;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct ConnectionAdd {
  std::string key;
  std::string request;
  std::string label;
  std::string target;
  friend bool operator==(const ConnectionAdd&, const ConnectionAdd&) = default;
};
struct ConnectionRemove {
  std::string key;
  std::string id;
  friend bool operator==(const ConnectionRemove&, const ConnectionRemove&) = default;
};
struct ConnectionCheck {
  std::string key;
  std::string id;
  friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};
}  // namespace app_link

using AppLink =
    std::variant<app_link::Open, app_link::Local, app_link::Crew, app_link::AuthLogin,
                 app_link::AuthLogout, app_link::AuthDone, app_link::CheckUpdates,
                 app_link::Connections, app_link::ConnectionsManage, app_link::Connect,
                 app_link::ConnectionAdd, app_link::ConnectionRemove, app_link::ConnectionCheck>;

// Who sent a link.
enum class LinkSender : std::uint8_t {
  LocalPage = 1,    // This machine's workbench in `main`
  DistantPage = 2,  // another machine's workbench in `main`
  OtherPage = 255,  // any other page in `main`
  DeepLink = 5,     // the desktop
  Deferred = 6,     // arrived before boot was ready; runs after it
};

bool is_page_sender(LinkSender sender);
// The sender of a link dispatched from `main`, from `main_page` of "nav".
LinkSender sender_from_main_page(std::uint8_t main_page);

namespace link_target {
struct Stay {
  PageKind kind = PageKind::None;
  friend bool operator==(const Stay&, const Stay&) = default;
};
struct App {
  AppLink link;
  friend bool operator==(const App&, const App&) = default;
};
struct External {
  std::string address;
  friend bool operator==(const External&, const External&) = default;
};
struct Blocked {
  std::string reason;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
}  // namespace link_target

using LinkTarget =
    std::variant<link_target::Stay, link_target::App, link_target::External, link_target::Blocked>;

inline constexpr std::string_view kOutsideGrammar = "a tessellon:// link outside the grammar";
inline constexpr std::string_view kSchemeNotOpened = "a scheme the app does not open";
inline constexpr std::string_view kForeignBlob = "a blob: URL of a foreign origin";
inline constexpr std::string_view kOwnSchemeNotApp =
    "an address on the app's own scheme that is not the app";

// The link grammar; none for anything outside it.
std::optional<AppLink> parse_app_link(std::string_view text);

// What `main` does with an address. The caller holds "nav" for reading.
LinkTarget classify_link(const Url& address, const Navigation& nav, bool signed_in);

// scheme "://" host, for log lines.
std::string link_origin_text(const Url& address);
std::string link_origin_text(std::string_view address);

// The debug form of a link in log lines: the variant's name and its fields in braces.
std::string describe(const AppLink& link);

// The connection links: not queued for boot, carried out by the connection code.
bool is_connection_message(const AppLink& link);

}  // namespace tessellon::shell

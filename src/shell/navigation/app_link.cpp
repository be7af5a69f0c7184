#include "shell/navigation/app_link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "shell/navigation/navigation_rules.hpp"
#include "util/plain_text.hpp"
#include "util/utf8.hpp"

namespace tessellon::shell {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The query's pairs decoded as form data; empty pieces are skipped.
Pairs form_pairs(std::string_view query) {
  // "a=1&&b" gives ("a", "1") and ("b", ""): the empty piece between the two ampersands is
  // dropped, and a name without "=" gets an empty value.
  Pairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      // Only the first "=" splits, so "path=a=b" has the value "a=b". Splitting comes before
      // decoding, which lets an escaped "&" or "=" be part of a value.
      const auto eq = piece.find('=');
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
      out.emplace_back(util::decode_utf8_lossy(percent_decode(key, true)),
                       util::decode_utf8_lossy(percent_decode(value, true)));
    }
    // Needed to end the loop: npos + 1 wraps to 0, and the same query would be read again for
    // ever.
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

// Each name's first value.
std::map<std::string, std::string, std::less<>> first_values(const Pairs& pairs) {
  std::map<std::string, std::string, std::less<>> out;
  // emplace leaves an existing entry alone, so "path=a&path=b" yields "a".
  for (const auto& [key, value] : pairs) out.emplace(key, value);
  return out;
}

// Tells a missing parameter from an empty one: "?path=" gives an empty string, no "path" at all
// gives nullopt. The crew and local links depend on the difference.
std::optional<std::string> param(const std::map<std::string, std::string, std::less<>>& params,
                                 std::string_view name) {
  if (auto it = params.find(name); it != params.end()) return it->second;
  return std::nullopt;
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_lower_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

// Exactly 32 lowercase hex digits; uppercase ones are refused, so a key has a single spelling.
bool is_page_key(std::string_view key) {
  return key.size() == 32 && std::ranges::all_of(key, is_lower_hex);
}

// One to 32 characters, lowercase letters, digits and dashes, not starting with a dash: "lab-2"
// passes, "-lab" and "Lab" do not.
bool is_connection_id(std::string_view id) {
  if (id.empty() || id.size() > 32 || !is_lower_alnum(id.front())) return false;
  return std::ranges::all_of(id, [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// "<prefix><32 hex>&id=<connection id>", the whole text.
std::optional<std::pair<std::string, std::string>> key_and_id(std::string_view text,
                                                              std::string_view prefix) {
  // Works on the raw text without decoding anything. Since the id must take up all the rest, a
  // further parameter or a fragment fails the id check: neither "&" nor "#" may occur in an id.
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (text.size() < 32 || !is_page_key(text.substr(0, 32))) return std::nullopt;
  const std::string_view key = text.substr(0, 32);
  text.remove_prefix(32);
  if (!text.starts_with("&id=")) return std::nullopt;
  text.remove_prefix(4);
  if (!is_connection_id(text)) return std::nullopt;
  return std::pair{std::string(key), std::string(text)};
}

std::optional<AppLink> parse_connection_add(std::string_view text) {
  constexpr std::string_view kPrefix = "tessellon://connections/add?";
  // The query is cut from the raw text here, so a fragment would end up inside the last value; an
  // address with "#" is refused instead.
  if (!text.starts_with(kPrefix) || text.find('#') != std::string_view::npos) return std::nullopt;
  const Pairs pairs = form_pairs(text.substr(kPrefix.size()));
  constexpr std::array<std::string_view, 4> kNames = {"key", "request", "label", "target"};
  // Together with the loop below this demands the four names once each and in this order. The
  // values can then be taken by position, and a repeated, extra or reordered name refuses the
  // link.
  if (pairs.size() != kNames.size()) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (pairs[i].first != kNames[i]) return std::nullopt;
  }
  app_link::ConnectionAdd add{pairs[0].second, pairs[1].second, pairs[2].second, pairs[3].second};
  if (!is_page_key(add.key)) return std::nullopt;
  // 8 to 32 lowercase letters and digits.
  if (add.request.size() < 8 || add.request.size() > 32 ||
      !std::ranges::all_of(add.request, is_lower_alnum)) {
    return std::nullopt;
  }
  // Both texts have been decoded by now, so the limits of 60 and 255 are applied to the text
  // itself and not to its escaped form.
  if (!util::is_short_text(add.label, 60) || !util::is_short_text(add.target, 255)) {
    return std::nullopt;
  }
  return add;
}

// Puts a backslash before quotes and backslashes, so that a quote inside the value cannot be taken
// for its end: a"b is written as "a\"b".
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// An empty text is written as Some("") and a missing one as None, so the two stay distinct in the
// output.
std::string debug_quoted_opt(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quoted(*text)) : "None";
}

std::string_view screen_name(LoginScreen screen) {
  switch (screen) {
    case LoginScreen::Signup:
      return "Signup";
    case LoginScreen::Join:
      return "Join";
    case LoginScreen::None:
      break;
  }
  return "None";
}

}  // namespace

bool is_page_sender(LinkSender sender) {
  return sender == LinkSender::LocalPage || sender == LinkSender::DistantPage ||
         sender == LinkSender::OtherPage;
}

// Any number other than 1 and 2, zero included, becomes OtherPage, which is_page_sender still
// counts as a page.
LinkSender sender_from_main_page(std::uint8_t main_page) {
  if (main_page == 1) return LinkSender::LocalPage;
  if (main_page == 2) return LinkSender::DistantPage;
  return LinkSender::OtherPage;
}

// Returns nullopt for anything outside the grammar. Links that carry no page key or connection
// data read their parameters leniently, ignoring unknown names; the update and connection links
// are matched against the raw text, so that only one spelling is accepted.
std::optional<AppLink> parse_app_link(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || url->scheme != "tessellon") return std::nullopt;
  // No link of the grammar has a user, password or port, so an address with one of them is
  // refused.
  if (url->user || url->password || url->port) return std::nullopt;
  std::string name = url->host.value_or("") + url->path;
  while (!name.empty() && name.back() == '/') name.pop_back();
  const auto params = first_values(form_pairs(url->query.value_or("")));
  const auto organization = param(params, "organization");
  // Checked before the name is looked at, so a malformed organisation refuses every kind of link,
  // even one that makes no use of it.
  if (organization && !is_valid_workbench_id(*organization)) return std::nullopt;

  if (name == "open") {
    auto path = param(params, "path");
    // The path is required here and must be a valid workbench route; the crew link below can do
    // without one.
    if (!path || !validate_workbench_route(*path)) return std::nullopt;
    return app_link::Open{std::move(*path)};
  }
  if (name == "crew") {
    auto path = param(params, "path");
    if (path && !is_hosted_workspace_path(*path)) return std::nullopt;
    return app_link::Crew{std::move(path), organization};
  }
  if (name == "local") {
    // Even an empty path refuses the link, since this one leads to no particular place.
    if (param(params, "path")) return std::nullopt;
    return app_link::Local{};
  }
  if (name == "auth/login") {
    LoginScreen screen = LoginScreen::None;
    if (const auto value = param(params, "screen")) {
      if (*value == "signup") {
        screen = LoginScreen::Signup;
      } else if (*value == "join") {
        screen = LoginScreen::Join;
      } else {
        // An unknown screen refuses the whole link; it does not fall back to the plain sign-in.
        return std::nullopt;
      }
    }
    return app_link::AuthLogin{organization, screen};
  }
  if (name == "auth/logout") return app_link::AuthLogout{};
  if (name == "auth/done") return app_link::AuthDone{};
  if (name == "updates/check") {
    if (text != "tessellon://updates/check") return std::nullopt;
    return app_link::CheckUpdates{};
  }
  if (name == "connections") {
    if (text != "tessellon://connections") return std::nullopt;
    return app_link::Connections{};
  }
  if (name == "connections/manage") {
    if (text != "tessellon://connections/manage") return std::nullopt;
    return app_link::ConnectionsManage{};
  }
  if (name == "connect") {
    constexpr std::string_view kPrefix = "tessellon://connect?to=";
    // "to" has to be the first parameter, and the id is everything after it, undecoded, so an
    // escaped or extended form is refused.
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const std::string_view id = text.substr(kPrefix.size());
    if (!is_connection_id(id)) return std::nullopt;
    return app_link::Connect{std::string(id)};
  }
  // The next three kinds get the raw text and not `params`, which has already lost the order and
  // the repeats that their parsers must see.
  if (name == "connections/add") return parse_connection_add(text);
  if (name == "connections/check") {
    auto parts = key_and_id(text, "tessellon://connections/check?key=");
    if (!parts) return std::nullopt;
    return app_link::ConnectionCheck{std::move(parts->first), std::move(parts->second)};
  }
  if (name == "connections/remove") {
    auto parts = key_and_id(text, "tessellon://connections/remove?key=");
    if (!parts) return std::nullopt;
    return app_link::ConnectionRemove{std::move(parts->first), std::move(parts->second)};
  }
  return std::nullopt;
}

// The order of the tests matters: the app's own link scheme is settled first and never reaches the
// browser, and a scheme that no test names is blocked at the end.
LinkTarget classify_link(const Url& address, const Navigation& nav, bool signed_in) {
  namespace lt = link_target;
  const std::string& scheme = address.scheme;
  if (scheme == "tessellon") {
    if (auto link = parse_app_link(address.text)) return lt::App{std::move(*link)};
    return lt::Blocked{std::string(kOutsideGrammar)};
  }
  if (scheme == "about") {
    if (address.path == "blank" || address.path == "srcdoc") return lt::Stay{PageKind::Inline};
    return lt::Blocked{std::string(kSchemeNotOpened)};
  }
  const auto own = parse_url(kShellOrigin);
  // When the shell's origin does not parse, no address counts as the shell's own and only http and
  // https enter the branch below.
  const bool own_scheme = own && scheme == own->scheme;
  if (scheme == "http" || scheme == "https" || own_scheme) {
    const PageKind kind = page_kind(address, nav, signed_in);
    // A page the app knows stays in the window. An unknown one is blocked under the shell's own
    // scheme, as the browser is no place for it, and goes to the browser under http or https. The
    // own-scheme test must come first, because that scheme may share this branch with web
    // addresses.
    if (kind != PageKind::None) return lt::Stay{kind};
    if (own_scheme) return lt::Blocked{std::string(kOwnSchemeNotApp)};
    return lt::External{address.text};
  }
  if (scheme == "mailto") return lt::External{address.text};
  if (scheme == "blob") {
    const auto inner = parse_url(address.path);
    if (!inner || page_kind(*inner, nav, signed_in) == PageKind::None) {
      return lt::Blocked{std::string(kForeignBlob)};
    }
    return lt::Stay{PageKind::Inline};
  }
  return lt::Blocked{std::string(kSchemeNotOpened)};
}

// Leaves out port, path and query, so the text shows where an address belongs without its details.
// Without a host it ends after "://".
std::string link_origin_text(const Url& address) {
  return address.scheme + "://" + address.host.value_or("");
}

std::string link_origin_text(std::string_view address) {
  const auto url = parse_url(address);
  // Text that does not parse is replaced by a fixed phrase and not repeated.
  return url ? link_origin_text(*url) : std::string("(not an address)");
}

std::string describe(const AppLink& link) {
  namespace al = app_link;
  // Each alternative is matched by its own constexpr branch. A type added to AppLink needs a
  // branch as well: without one the lambda would run off its end without returning a string.
  return std::visit(
      [](const auto& l) -> std::string {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, al::Open>)
          return fmt::format("Open {{ path: {} }}", debug_quoted(l.path));
        if constexpr (std::is_same_v<T, al::Local>) return "Local";
        if constexpr (std::is_same_v<T, al::Crew>) {
          return fmt::format("Crew {{ path: {}, organization_id: {} }}", debug_quoted_opt(l.path),
                             debug_quoted_opt(l.organization_id));
        }
        if constexpr (std::is_same_v<T, al::AuthLogin>) {
          return fmt::format("AuthLogin {{ organization_id: {}, screen: {} }}",
                             debug_quoted_opt(l.organization_id), screen_name(l.screen));
        }
        if constexpr (std::is_same_v<T, al::AuthLogout>) return "AuthLogout";
        if constexpr (std::is_same_v<T, al::AuthDone>) return "AuthDone";
        if constexpr (std::is_same_v<T, al::CheckUpdates>) return "CheckUpdates";
        if constexpr (std::is_same_v<T, al::Connections>) return "Connections";
        if constexpr (std::is_same_v<T, al::ConnectionsManage>) return "ConnectionsManage";
        if constexpr (std::is_same_v<T, al::Connect>)
          return fmt::format("Connect {{ to: {} }}", debug_quoted(l.to));
        // The page key stays out of log lines.
        if constexpr (std::is_same_v<T, al::ConnectionAdd>) {
          return fmt::format("ConnectionAdd {{ request: {}, label: {}, target: {} }}",
                             debug_quoted(l.request), debug_quoted(l.label),
                             debug_quoted(l.target));
        }
        if constexpr (std::is_same_v<T, al::ConnectionRemove>) {
          return fmt::format("ConnectionRemove {{ id: {} }}", debug_quoted(l.id));
        }
        if constexpr (std::is_same_v<T, al::ConnectionCheck>) {
          return fmt::format("ConnectionCheck {{ id: {} }}", debug_quoted(l.id));
        }
      },
      link);
}

// Connect and ConnectionsManage are links about connections too but do not count here; code that
// relies on this answer has to deal with them separately.
bool is_connection_message(const AppLink& link) {
  return std::holds_alternative<app_link::Connections>(link) ||
         std::holds_alternative<app_link::ConnectionAdd>(link) ||
         std::holds_alternative<app_link::ConnectionRemove>(link) ||
         std::holds_alternative<app_link::ConnectionCheck>(link);
}

}  // namespace tessellon::shell

/*
 * Judges addresses, routes and organisation ids for `main`'s navigation, without changing any
 * state. Origins are compared by their parsed parts, so text that does not parse matches nothing,
 * and page_kind returns the first origin that fits in a fixed order. A route is split at its first
 * "?", after which path and query are each checked against a list of what is allowed. Ids taken
 * from or put into "/o/" paths pass one shared check.
 */
#include "shell/navigation/navigation_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <stdexcept>

namespace tessellon::shell {
namespace {

// The two platform conventions for the custom-scheme origin; they agree on Linux.
constexpr std::array<std::string_view, 2> kShellOriginTexts = {kShellOrigin, kShellOrigin};

// Keys are compared as written, without decoding, and one unknown key rejects the whole route, so
// a new query parameter has to be added here. Keep the array size equal to the number of entries:
// a larger size would add empty keys, and "=x" would then pass.
constexpr std::array<std::string_view, 23> kRouteKeys = {
    "page", "section", "conversation", "view",  "account", "session", "area",   "person",
    "from", "round",   "mode",         "group", "focus",   "hide",    "scope",  "node",
    "dir",  "depth",   "q",            "list",  "project", "period",  "to"};

// The cast is needed because std::isalnum is undefined for negative values; the bound keeps out
// non-ASCII bytes that a locale may count as letters.
bool is_alnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Needs a path that starts with "/", which validate_workbench_route checks first. "/" and
// "/o/acme/" pass, as the last segment may be empty; "/o//acme" and "/o/../x" fail. Since "%" is
// not allowed, dots cannot arrive in escaped form.
bool valid_route_path(std::string_view path) {
  for (char c : path) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "." || segment == "..") return false;
    if (segment.empty() && !last) return false;
    if (last) return true;
    rest = rest.substr(slash + 1);
  }
}

bool valid_query_value(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (is_alnum(c) || c == '*' || c == '+' || c == '-' || c == '.' || c == '_') continue;
    // An escape needs both hex digits: "a%20b" passes, while "%4" at the end fails. An empty value
    // passes, as the loop never runs.
    if (c == '%' && i + 2 < value.size() && is_hex(value[i + 1]) && is_hex(value[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool valid_route_query(std::string_view query) {
  if (query.empty()) return false;
  std::set<std::string_view> seen;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    // Also catches the empty piece that a trailing "&" leaves.
    if (eq == std::string_view::npos) return false;
    const std::string_view key = piece.substr(0, eq);
    if (std::ranges::find(kRouteKeys, key) == kRouteKeys.end()) return false;
    // A repeated key is refused, so there is no question which value counts.
    if (!seen.insert(key).second) return false;
    if (!valid_query_value(piece.substr(eq + 1))) return false;
    if (amp == std::string_view::npos) return true;
    query = query.substr(amp + 1);
  }
}

}  // namespace

bool same_origin(const Url& a, const Url& b) {
  if (a.scheme != b.scheme) return false;
  if (a.host != b.host) return false;
  // https without a port equals https with port 443. For a scheme with no default port, an absent
  // port equals only another absent one.
  const auto port_a = a.port ? a.port : default_port(a.scheme);
  const auto port_b = b.port ? b.port : default_port(b.scheme);
  return port_a == port_b;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto ua = parse_url(a);
  const auto ub = parse_url(b);
  return ua && ub && same_origin(*ua, *ub);
}

std::vector<std::string> shell_origins() {
  std::vector<std::string> out;
  for (std::string_view text : kShellOriginTexts) {
    const auto url = parse_url(text);
    if (!url) throw std::logic_error("static origin");
    std::string origin(text);
    // Equal texts are kept once, in table order; shell_page_url uses the front entry.
    if (std::ranges::find(out, origin) == out.end()) out.push_back(std::move(origin));
  }
  return out;
}

bool is_loopback_host(const Url& url) {
  return url.host == "[::1]" || url.host == "127.0.0.1" || url.host == "localhost";
}

std::string url_origin(const Url& url) {
  std::string out = url.scheme + "://" + url.host.value_or("");
  if (url.port && url.port != default_port(url.scheme)) out += fmt::format(":{}", *url.port);
  return out + "/";
}

std::optional<std::string> loopback_origin(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || url->scheme != "http" || !is_loopback_host(*url)) return std::nullopt;
  return url_origin(*url);
}

// The order decides when origins coincide: an address that fits both the local and the distant
// origin is LocalWorkbench. The hosted origin comes last and is reached only when signed in,
// whether or not a distant origin is set.
PageKind page_kind(const Url& url, const Navigation& nav, bool signed_in) {
  const auto matches = [&](const std::string& origin) {
    const auto parsed = parse_url(origin);
    return parsed && same_origin(url, *parsed);
  };
  if (std::ranges::any_of(nav.allowed_origins, matches)) return PageKind::ShellPages;
  if (nav.local_origin && matches(*nav.local_origin)) return PageKind::LocalWorkbench;
  if (nav.distant_origin) {
    if (matches(*nav.distant_origin)) return PageKind::DistantWorkbench;
    if (!signed_in) return PageKind::None;
  } else if (!signed_in) {
    return PageKind::None;
  }
  if (nav.hosted_origin && matches(*nav.hosted_origin)) return PageKind::HostedApp;
  return PageKind::None;
}

PageKind page_kind(std::string_view address, const Navigation& nav, bool signed_in) {
  const auto url = parse_url(address);
  return url ? page_kind(*url, nav, signed_in) : PageKind::None;
}

std::string shell_page_url(std::string_view page) {
  const auto origins = shell_origins();
  if (origins.empty()) throw std::logic_error("at least one shell origin");
  auto joined = join_url(origins.front(), "index.html");
  if (!joined) throw std::logic_error("index.html joins the shell origin");
  // The page is named in the fragment, so index.html serves them all. `page` goes in as given,
  // without escaping.
  return fmt::format("{}#/{}", *joined, page);
}

bool validate_workbench_route(std::string_view route) {
  // Emptiness is tested first because front() needs a character. The limit counts the query too:
  // 512 bytes pass, 513 do not.
  if (route.empty() || route.size() > 512 || route.front() != '/') return false;
  if (route.find('#') != std::string_view::npos) return false;
  const auto mark = route.find('?');
  if (!valid_route_path(route.substr(0, mark))) return false;
  if (mark == std::string_view::npos) return true;
  return valid_route_query(route.substr(mark + 1));
}

bool is_hosted_workspace_path(std::string_view route) {
  if (!validate_workbench_route(route)) return false;
  const std::string_view path = route.substr(0, route.find('?'));
  // The slash in the prefix keeps out a path such as "/workspaces".
  return path == "/workspace" || path.starts_with("/workspace/");
}

bool is_valid_workbench_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || !is_alnum(id.front())) return false;
  return std::ranges::all_of(id, [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}

std::string workbench_path(const std::optional<std::string>& id) {
  // A valid id holds no character that would need escaping, so it can be appended as it is.
  if (id && is_valid_workbench_id(*id)) return "/o/" + *id;
  return "/";
}

// "/o/acme/runs" gives "acme"; "/o/" leaves an empty id, which is not valid, so the result is
// none.
std::optional<std::string> organisation_from_path(std::string_view path) {
  if (!path.starts_with("/o/")) return std::nullopt;
  std::string_view rest = path.substr(3);
  rest = rest.substr(0, rest.find('/'));
  if (!is_valid_workbench_id(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace tessellon::shell

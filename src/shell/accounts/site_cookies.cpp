/*
 * Decides whether a cookie belongs to a host by comparing lower-case names without IPv6 brackets.
 * `cookie_site_host` yields the host in the form that `cookie_domain_matches` brings both of its
 * sides to.
 */
#include "shell/accounts/site_cookies.hpp"

#include <algorithm>
#include <cctype>

#include "shell/navigation/navigation_url.hpp"

namespace tessellon::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned parameter matters: `tolower` is undefined for negative values other than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool is_ip_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() &&
         std::ranges::all_of(host, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<std::string> cookie_site_host(std::string_view origin) {
  const auto url = parse_url(origin);
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  return lower(without_brackets(*url->host));
}

bool cookie_domain_matches(std::string_view host, std::string_view cookie_domain) {
  const std::string h = lower(without_brackets(host));
  std::string_view d = cookie_domain;
  if (d.starts_with('.')) d.remove_prefix(1);
  const std::string domain = lower(without_brackets(d));
  if (h.empty() || domain.empty()) return false;
  if (h == domain) return true;
  if (is_ip_address(h)) return false;
  // The dot check keeps notexample.com from matching example.com, while a.example.com does.
  return h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.';
}

}  // namespace tessellon::shell

/*
 * Refuses an address that does not parse, lacks a host or carries credentials, and only then lets
 * the scheme decide: https, or http to loopback.
 */
#include "shell/navigation/browser_address.hpp"

#include "shell/navigation/navigation_rules.hpp"
#include "shell/navigation/navigation_url.hpp"

namespace tessellon::shell {

bool may_open_in_browser(std::string_view address) {
  const auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return false;
  if (url->user || url->password) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && is_loopback_host(*url);
}

}  // namespace tessellon::shell

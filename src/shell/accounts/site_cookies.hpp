#pragma once
// Which cookies belong to a site: the host of its origin, matched against a cookie's domain the
// way browsers decide where a cookie is sent (the host itself, or a parent domain of a name).

#include <optional>
#include <string>
#include <string_view>

namespace tessellon::shell {

// The host of `origin`, lower case, an IPv6 address without its brackets; none without a host.
std::optional<std::string> cookie_site_host(std::string_view origin);

// True when a cookie of `cookie_domain` (a leading dot ignored, any case) is sent to `host`:
// the same host, or `host` is a name under that domain. An IP address only matches itself.
bool cookie_domain_matches(std::string_view host, std::string_view cookie_domain);

}  // namespace tessellon::shell

#pragma once
// The pure rules of `main`'s navigation: what an address belongs to by origin, which workbench
// routes and organisation ids are acceptable, and the addresses of the app's own pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/navigation_state.hpp"
#include "shell/navigation/navigation_url.hpp"

namespace tessellon::shell {

// The app's own pages are served from this custom-scheme origin.
inline constexpr std::string_view kShellOrigin = "tessellon-app://localhost";

// Scheme, host and port (an absent port counts as the scheme's default) are equal.
bool same_origin(const Url& a, const Url& b);
bool same_origin(std::string_view a, std::string_view b);

// The origins of the app's own pages; one entry on this platform.
std::vector<std::string> shell_origins();

// "[::1]", "127.0.0.1" or "localhost", exactly.
bool is_loopback_host(const Url& url);
// The address with path "/" and no query, fragment, user name or password.
std::string url_origin(const Url& url);
// An http address on a loopback host, reduced to its origin; none otherwise.
std::optional<std::string> loopback_origin(std::string_view text);

// What the address belongs to; the hosted app only counts when `signed_in` holds.
PageKind page_kind(const Url& url, const Navigation& nav, bool signed_in);
PageKind page_kind(std::string_view address, const Navigation& nav, bool signed_in);

// The app's page for `page`, as "<origin>/index.html#/<page>".
std::string shell_page_url(std::string_view page);

// A workbench route: "/path" with an optional query of known keys and plain values.
bool validate_workbench_route(std::string_view route);
// A valid route whose path is "/workspace" or lies under it.
bool is_hosted_workspace_path(std::string_view route);
// 1 to 128 letters, digits, "_" or "-", beginning with a letter or digit.
bool is_valid_workbench_id(std::string_view id);
// "/o/<id>" for a valid id, else "/".
std::string workbench_path(const std::optional<std::string>& id);
// The id after "/o/" up to the next "/", when it is a valid id.
std::optional<std::string> organisation_from_path(std::string_view path);

}  // namespace tessellon::shell

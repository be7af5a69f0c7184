#pragma once
// The application's identity as the shell uses it. The rest of the application context is the
// desktop layer's: the capability `shell-pages` (ipc/capability.hpp), the embedded page
// (ipc/page_assets.hpp) and its security policy (ipc/content_policy.hpp).

#include <string_view>

namespace tessellon::shell {

inline constexpr std::string_view kProductName = "Tessellon";
inline constexpr std::string_view kAppIdentifier = "org.tessellon.desktop";
inline constexpr std::string_view kDeepLinkScheme = "tessellon";

// The running app's version, from its package information; setup hands it to `Shell`.
std::string_view app_package_version();

}  // namespace tessellon::shell

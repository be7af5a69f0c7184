#pragma once
// The application's identity as the shell uses it. The rest of the application context is the
// desktop layer's: the capability `shell-pages` (ipc/capability.hpp), the embedded page
// (ipc/page_assets.hpp) and its security policy (ipc/content_policy.hpp).

#include <string_view>

namespace tessellon::shell {

inline constexpr std::string_view kProductName = "Tessellon";
inline constexpr std::string_view kAppIdentifier = "org.tessellon.desktop";
inline constexpr std::string_view kDeepLinkScheme = "tessellon";

// The running app's version. Its one source is the page's package.json, which the build reads
// and hands in; setup hands it on to `Shell`.
inline constexpr std::string_view kAppVersion = TESSELLON_APP_VERSION;

}  // namespace tessellon::shell

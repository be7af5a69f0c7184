#pragma once
// Addresses of the maker's pages that the app opens in the browser.

#include <string_view>

namespace tessellon::shell {

inline constexpr std::string_view kMakerSite = "https://tessellon.dev";
inline constexpr std::string_view kMakerSiteLabel = "tessellon.dev";
inline constexpr std::string_view kDocsUrl = "https://tessellon.dev/docs";
inline constexpr std::string_view kTelemetryDocsUrl = "https://tessellon.dev/docs/telemetry";
inline constexpr std::string_view kChangelogUrl = "https://tessellon.dev/changelog";
inline constexpr std::string_view kDownloadUrl = "https://tessellon.dev/download";
inline constexpr std::string_view kCodeHostingUrl = "https://github.com/tessellon/tessellon";

}  // namespace tessellon::shell

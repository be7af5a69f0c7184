#pragma once
// The app's own page, compiled into the binary: each file Brotli-compressed, with the script
// hashes its content security policy admits. The build generates the real table from the page
// build's manifest; tests build small tables of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessellon::ipc {

struct PageAsset {
  std::string_view path;          // "/index.html": the look-up key, with one leading "/"
  std::string_view content_type;  // the Content-Type header to send
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decoded bytes
};

// The hashes of one HTML page's own inline scripts.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;  // "'sha256-…'"
};

struct PageAssets {
  std::span<const PageAsset> files;
  std::span<const std::string_view> global_hashes;  // admitted in every HTML answer
  std::span<const PageHashes> pages;
};

// The table generated from the page build; linked into the desktop layer only.
const PageAssets& embedded_page_assets();

}  // namespace tessellon::ipc

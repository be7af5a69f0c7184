#pragma once
// Finding and decoding the files of a `PageAssets` table.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/page_assets.hpp"

namespace tessellon::ipc {

// The file stored under exactly `key` (byte for byte), or null.
const PageAsset* find_asset(const PageAssets& assets, std::string_view key);

// The file that answers a request path on the app's origin: the path as a key (one trailing "/"
// dropped, empty meaning "index.html"), then with ".html", then followed by "/index.html", then
// "/index.html" itself. Null only when the table has no "/index.html" either.
const PageAsset* resolve_asset(const PageAssets& assets, std::string_view request_path);

// The decoded bytes of a file; a fresh buffer every call.
std::expected<std::string, std::string> decode_asset(const PageAsset& asset);

// The script hashes an HTML answer for `key` admits: the global ones, then the page's own.
std::vector<std::string_view> script_hashes_for(const PageAssets& assets, std::string_view key);

}  // namespace tessellon::ipc

/*
 * Maps a request path to a page file, unpacks that file's Brotli data and gathers the script
 * hashes that apply to a page. Lookups compare whole keys that start with a slash, so
 * resolve_asset() first brings the request into that form. Nothing is cached: each decode_asset()
 * call unpacks the file again.
 */
#include "ipc/asset_lookup.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "util/logging.hpp"

namespace tessellon::ipc {

// Returns a pointer to the entry within `assets`, not a copy, or null when no path matches
// exactly.
const PageAsset* find_asset(const PageAssets& assets, std::string_view key) {
  for (const PageAsset& asset : assets.files) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

const PageAsset* resolve_asset(const PageAssets& assets, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  // The order decides which file wins. "/docs/" becomes "docs" and tries "/docs", "/docs.html",
  // "/docs/index.html" and then "/index.html", so an unknown path gets the start page, and null
  // comes back only when that is absent too.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const PageAsset* asset = find_asset(assets, candidate)) return asset;
    logging::get("tessellon_desktop_lib::platform::origin")
        ->debug("no page file {}, trying the next", candidate);
  }
  return nullptr;
}

std::expected<std::string, std::string> decode_asset(const PageAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(std::string("could not create a Brotli decoder"));
  std::string out;
  out.reserve(asset.compressed.size());
  const std::uint8_t* next_in = asset.compressed.data();
  std::size_t avail_in = asset.compressed.size();
  std::uint8_t buffer[16384];
  for (;;) {
    // Reset every round: the decoder writes from the start of the buffer, and what is missing from
    // avail_out afterwards is the count of new bytes.
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is examined, because the round that ends in success can also
    // bring output.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::unexpected(fmt::format("{}: bytes after the end", asset.path));
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the first call, so wanting more means the data is
    // incomplete.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return std::unexpected(fmt::format("{}: the compressed file is cut short", asset.path));
    }
    return std::unexpected(fmt::format(
        "{}: {}", asset.path,
        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  }
}

// The global hashes come first, then those of every page entry with this key; a key without an
// entry gets the global ones alone. The views own no text, so their source must outlive them.
std::vector<std::string_view> script_hashes_for(const PageAssets& assets, std::string_view key) {
  std::vector<std::string_view> hashes(assets.global_hashes.begin(), assets.global_hashes.end());
  for (const PageHashes& page : assets.pages) {
    if (page.path == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

}  // namespace tessellon::ipc

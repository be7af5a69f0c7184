/*
 * Builds the complete answer to a page request: find the file, decode it, then set headers and
 * body. Each step that can fail returns early with a plain-text answer, so a response never mixes
 * file headers with an error body.
 */
#include "ipc/origin_response.hpp"

#include "ipc/asset_lookup.hpp"
#include "ipc/content_policy.hpp"
#include "util/logging.hpp"

namespace tessellon::ipc {
namespace {

// A prefix test, so that "text/html; charset=utf-8" counts too.
bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

OriginResponse failure(int status, std::string reason) {
  OriginResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = response.reason;
  return response;
}

}  // namespace

OriginResponse refuse_other_origin() { return failure(403, "Forbidden"); }

OriginResponse serve_page_request(const PageAssets& assets, std::string_view request_path) {
  const PageAsset* asset = resolve_asset(assets, request_path);
  if (asset == nullptr) return failure(404, "Not Found");
  auto bytes = decode_asset(*asset);
  if (!bytes) {
    logging::get("tessellon_desktop_lib::platform::origin")
        ->error("could not decode a page file: {}", bytes.error());
    return failure(500, "Internal Server Error");
  }
  OriginResponse response;
  response.reason = "OK";
  response.headers.emplace_back("Content-Type", std::string(asset->content_type));
  if (is_html(asset->content_type)) {
    // Hashes are looked up by the path of the file found, not the path requested: a request
    // answered by the "/index.html" fall-back needs that page's hashes, or its inline scripts
    // would be blocked.
    const auto hashes = script_hashes_for(assets, asset->path);
    response.headers.emplace_back("Content-Security-Policy",
                                  compose_policy(active_policy(), hashes));
  }
  response.body = std::move(*bytes);
  return response;
}

}  // namespace tessellon::ipc

/*
 * Reads the web link reply into its record; `url` and `expiresAt` must both be there, or the
 * reading fails.
 */
#include "cli/web_link_reply.hpp"

namespace tessellon::cli {

util::JsonResult<WebLink> read_json(const util::Json& j, util::JsonTag<WebLink>) {
  util::ObjectReader r(j, "WebLink");
  WebLink w;
  r.required("url", w.url);
  r.required("expiresAt", w.expires_at);
  return r.finish(std::move(w));
}

}  // namespace tessellon::cli

#pragma once
// The answer to one request on the app's own origin, as plain data the web view layer sends.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/page_assets.hpp"

namespace tessellon::ipc {

struct OriginResponse {
  int status = 200;
  std::string reason;
  // Content-Type is among them: the engine ignores a separate content type once headers are set.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Serves `request_path` from the table: the file found with the path fall-backs, its content
// type, and for HTML the content security policy with the table's script hashes.
OriginResponse serve_page_request(const PageAssets& assets, std::string_view request_path);

// The answer to a request that a document of another origin made: refused, whatever it asks for.
OriginResponse refuse_other_origin();

}  // namespace tessellon::ipc

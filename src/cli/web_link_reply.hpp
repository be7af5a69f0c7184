#pragma once
// The one-time sign-in address on the hosted app (`desktop web-link ... --json`).

#include <string>

#include "util/json_reader.hpp"

namespace tessellon::cli {

struct WebLink {
  std::string url;
  std::string expires_at;  // read, not used
  friend bool operator==(const WebLink&, const WebLink&) = default;
};

util::JsonResult<WebLink> read_json(const util::Json& j, util::JsonTag<WebLink>);

}  // namespace tessellon::cli

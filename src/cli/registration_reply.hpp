#pragma once
// The answer of the app's registration with the tool (`desktop register ... --json`).

#include <string>

#include "cli/hello_reply.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

struct DesktopRegisterResult {
  bool registered = false;
  std::string path;
  DesktopRegistration registration;
  friend bool operator==(const DesktopRegisterResult&, const DesktopRegisterResult&) = default;
};

util::JsonResult<DesktopRegisterResult> read_json(const util::Json& j,
                                                  util::JsonTag<DesktopRegisterResult>);

}  // namespace tessellon::cli

/*
 * Reads the reply to a desktop registration; its flag, path and nested registration are all
 * required for the reply to be accepted.
 */
#include "cli/registration_reply.hpp"

namespace tessellon::cli {

util::JsonResult<DesktopRegisterResult> read_json(const util::Json& j,
                                                  util::JsonTag<DesktopRegisterResult>) {
  util::ObjectReader r(j, "DesktopRegisterResult");
  DesktopRegisterResult d;
  r.required("registered", d.registered);
  r.required("path", d.path);
  r.required("registration", d.registration);
  return r.finish(std::move(d));
}

}  // namespace tessellon::cli

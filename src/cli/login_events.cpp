/*
 * Turns one line of sign-in output into a typed event. The line is parsed as JSON, its tag picks
 * the variant, and only that variant's fields are read. A missing tag is an error, while an
 * unfamiliar one is a valid result.
 */
#include "cli/login_events.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

JsonResult<LoginAccount> read_json(const Json& j, JsonTag<LoginAccount>) {
  ObjectReader r(j, "LoginAccount");
  LoginAccount a;
  r.required("email", a.email);
  r.optional("name", a.name);
  return r.finish(std::move(a));
}

JsonResult<LoginEvent> read_login_event_json(const Json& j) {
  auto tag = util::type_tag(j);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // The variant's reader skips `type` like any key it does not know.
  if (*tag == "authorize-url") {
    ObjectReader r(j, "AuthorizeUrl");
    login_event::AuthorizeUrl e;
    r.required("url", e.url);
    return r.finish<LoginEvent>(std::move(e));
  }
  // No field is read for this event, so whatever else the object holds is not checked.
  if (*tag == "waiting") return login_event::Waiting{};
  if (*tag == "signed-in") {
    ObjectReader r(j, "SignedIn");
    login_event::SignedIn e;
    r.required("account", e.account);
    r.optional("organization", e.organization);
    r.optional("device", e.device);
    return r.finish<LoginEvent>(std::move(e));
  }
  if (*tag == "error") {
    ObjectReader r(j, "Error");
    login_event::Error e;
    r.required("code", e.code);
    r.required("message", e.message);
    return r.finish<LoginEvent>(std::move(e));
  }
  // Returned as a success, so a caller can tell an unfamiliar event from a line that does not
  // read.
  return login_event::Unknown{};
}

JsonResult<LoginEvent> read_login_event(std::string_view line) {
  return util::read_json_text(line, read_login_event_json);
}

}  // namespace tessellon::cli

/*
 * Turns the JSON that `whoami` and `logout` print into typed records. Each record has a
 * `read_json` overload, chosen by its `JsonTag`, that starts from a default-built record, fills it
 * key by key through an `ObjectReader` and returns whatever `finish` makes of it. `Whoami` is
 * built from the smaller records, and the two functions at the end start such a read from plain
 * text.
 */
#include "cli/account_replies.hpp"

#include "cli/reply_fields.hpp"

namespace tessellon::cli {

using util::Json;
using util::JsonResult;
using util::JsonTag;
using util::ObjectReader;

JsonResult<WhoamiAccount> read_json(const Json& j, JsonTag<WhoamiAccount>) {
  ObjectReader r(j, "WhoamiAccount");
  WhoamiAccount a;
  r.optional("email", a.email);
  r.optional("name", a.name);
  return r.finish(std::move(a));
}

JsonResult<WhoamiOrganization> read_json(const Json& j, JsonTag<WhoamiOrganization>) {
  ObjectReader r(j, "WhoamiOrganization");
  WhoamiOrganization o;
  r.required("id", o.id);
  r.required("name", o.name);
  return r.finish(std::move(o));
}

// Differs from `WhoamiOrganization` only in the id: here a missing one leaves `id` without a value
// instead of failing the read.
JsonResult<LoginOrganization> read_json(const Json& j, JsonTag<LoginOrganization>) {
  ObjectReader r(j, "LoginOrganization");
  LoginOrganization o;
  r.optional("id", o.id);
  r.required("name", o.name);
  return r.finish(std::move(o));
}

JsonResult<Named> read_json(const Json& j, JsonTag<Named>) {
  ObjectReader r(j, "Named");
  Named n;
  r.required("name", n.name);
  return r.finish(std::move(n));
}

JsonResult<WhoamiSignIn> read_json(const Json& j, JsonTag<WhoamiSignIn>) {
  ObjectReader r(j, "WhoamiSignIn");
  WhoamiSignIn s;
  r.required("account", s.account);
  r.required("organization", s.organization);
  return r.finish(std::move(s));
}

// Only `signedIn` is required, so {"signedIn": false} is a full answer, with an empty `sign_ins`.
JsonResult<Whoami> read_json(const Json& j, JsonTag<Whoami>) {
  ObjectReader r(j, "Whoami");
  Whoami w;
  r.required("signedIn", w.signed_in);
  r.optional("account", w.account);
  r.optional("organization", w.organization);
  r.optional("device", w.device);
  r.optional("appUrl", w.app_url);
  read_defaulted(r, j, "signIns", w.sign_ins);
  return r.finish(std::move(w));
}

JsonResult<LogoutResult> read_json(const Json& j, JsonTag<LogoutResult>) {
  ObjectReader r(j, "LogoutResult");
  LogoutResult l;
  r.required("signedOut", l.signed_out);
  read_defaulted(r, j, "remoteRevoked", l.remote_revoked);
  return r.finish(std::move(l));
}

// Goes straight to `read_json_text`, not through `read_reply`, so it does not look for the JSON on
// the last line of a longer output.
JsonResult<Whoami> read_whoami(std::string_view text) {
  return util::read_json_text<Whoami>(text);
}

JsonResult<LogoutResult> read_logout_result(std::string_view text) {
  return util::read_json_text<LogoutResult>(text);
}

}  // namespace tessellon::cli

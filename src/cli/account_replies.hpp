#pragma once
// Who is signed in (`whoami --json`) and what a sign-out did (`logout --json`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"

namespace tessellon::cli {

struct WhoamiAccount {
  std::optional<std::string> email;
  std::optional<std::string> name;
  friend bool operator==(const WhoamiAccount&, const WhoamiAccount&) = default;
};

// An organisation inside `signIns`: both fields are always there.
struct WhoamiOrganization {
  std::string id;
  std::string name;
  friend bool operator==(const WhoamiOrganization&, const WhoamiOrganization&) = default;
};

// The top-level organisation of `whoami`, and the organisation of a finished sign-in: it may
// lack its id.
struct LoginOrganization {
  std::optional<std::string> id;
  std::string name;
  friend bool operator==(const LoginOrganization&, const LoginOrganization&) = default;
};

// A thing known only by its name (the signed-in device).
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};

// One signed-in organisation with the account used for it.
struct WhoamiSignIn {
  WhoamiAccount account;
  WhoamiOrganization organization;
  friend bool operator==(const WhoamiSignIn&, const WhoamiSignIn&) = default;
};

struct Whoami {
  bool signed_in = false;
  std::optional<WhoamiAccount> account;
  std::optional<LoginOrganization> organization;
  std::optional<Named> device;
  std::optional<std::string> app_url;
  std::vector<WhoamiSignIn> sign_ins;  // absent: empty; null fails
  friend bool operator==(const Whoami&, const Whoami&) = default;
};

struct LogoutResult {
  bool signed_out = false;
  bool remote_revoked = false;
  friend bool operator==(const LogoutResult&, const LogoutResult&) = default;
};

util::JsonResult<WhoamiAccount> read_json(const util::Json& j, util::JsonTag<WhoamiAccount>);
util::JsonResult<WhoamiOrganization> read_json(const util::Json& j,
                                               util::JsonTag<WhoamiOrganization>);
util::JsonResult<LoginOrganization> read_json(const util::Json& j,
                                              util::JsonTag<LoginOrganization>);
util::JsonResult<Named> read_json(const util::Json& j, util::JsonTag<Named>);
util::JsonResult<WhoamiSignIn> read_json(const util::Json& j, util::JsonTag<WhoamiSignIn>);
util::JsonResult<Whoami> read_json(const util::Json& j, util::JsonTag<Whoami>);
util::JsonResult<LogoutResult> read_json(const util::Json& j, util::JsonTag<LogoutResult>);

// One JSON value as the record; only white space may follow it.
util::JsonResult<Whoami> read_whoami(std::string_view text);
util::JsonResult<LogoutResult> read_logout_result(std::string_view text);

}  // namespace tessellon::cli

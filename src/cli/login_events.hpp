#pragma once
// The events of a browser sign-in (`login --json`), one JSON object per line, tagged by `type`.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/account_replies.hpp"
#include "util/json_reader.hpp"

namespace tessellon::cli {

// The account that signed in: a finished sign-in always names its e-mail address.
struct LoginAccount {
  std::string email;
  std::optional<std::string> name;
  friend bool operator==(const LoginAccount&, const LoginAccount&) = default;
};

namespace login_event {
struct AuthorizeUrl {  // "authorize-url"
  std::string url;
  friend bool operator==(const AuthorizeUrl&, const AuthorizeUrl&) = default;
};
struct Waiting {  // "waiting"
  friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct SignedIn {  // "signed-in"
  LoginAccount account;
  std::optional<LoginOrganization> organization;
  std::optional<Named> device;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct Error {  // "error": the tool's own failure, not a reading failure
  std::string code;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Unknown {  // any other tag: a newer tool's event, passed over
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace login_event

using LoginEvent = std::variant<login_event::AuthorizeUrl, login_event::Waiting,
                                login_event::SignedIn, login_event::Error, login_event::Unknown>;

util::JsonResult<LoginAccount> read_json(const util::Json& j, util::JsonTag<LoginAccount>);

// One parsed line as an event.
util::JsonResult<LoginEvent> read_login_event_json(const util::Json& j);
// The text of one line (trimmed, not empty) as an event.
util::JsonResult<LoginEvent> read_login_event(std::string_view line);

}  // namespace tessellon::cli

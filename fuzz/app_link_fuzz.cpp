// Fuzzes the `tessellon://` link grammar and the classification of any address met in `main`.
// Besides crashes and sanitizer reports, it stops on a parsed link that breaks the grammar's
// own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "shell/navigation/app_link.hpp"
#include "shell/navigation/navigation_rules.hpp"

namespace {

using namespace tessellon::shell;

// Aborts instead of using assert, so the checks still hold in a build with NDEBUG, and the fuzzer
// records the input as a crash.
void require(bool holds) {
  if (!holds) std::abort();
}

// Restates the id rule apart from the parser: 1 to 32 lowercase letters, digits or hyphens, not
// starting with a hyphen. So "a-1" passes and "-a" fails. The empty case returns first, which
// keeps front() valid below.
bool is_connection_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return (id.front() >= 'a' && id.front() <= 'z') || (id.front() >= '0' && id.front() <= '9');
}

bool is_page_key(std::string_view key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs both helpers on every kind of link for crashes alone, then checks the fields of the kinds
// that carry a connection id or page key. Other kinds pass with no further check.
void check_link(const AppLink& link) {
  namespace al = app_link;
  (void)describe(link);
  (void)is_connection_message(link);
  if (const auto* connect = std::get_if<al::Connect>(&link)) require(is_connection_id(connect->to));
  if (const auto* remove = std::get_if<al::ConnectionRemove>(&link)) {
    require(is_page_key(remove->key) && is_connection_id(remove->id));
  }
  if (const auto* check = std::get_if<al::ConnectionCheck>(&link)) {
    require(is_page_key(check->key) && is_connection_id(check->id));
  }
  if (const auto* add = std::get_if<al::ConnectionAdd>(&link)) require(is_page_key(add->key));
}

// The local and distant origins differ only in port, so classification has to compare ports to
// tell them apart.
Navigation sample_navigation(bool with_distant) {
  Navigation nav;
  nav.allowed_origins = {std::string(kShellOrigin)};
  nav.local_origin = "http://127.0.0.1:4123/";
  if (with_distant) nav.distant_origin = "http://127.0.0.1:40001/";
  nav.hosted_origin = "https://app.tessellon.invalid/";
  return nav;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries its own length: the fuzzer's bytes have no terminator and may contain zeros.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto link = parse_app_link(text)) check_link(*link);

  const auto url = parse_url(text);
  (void)link_origin_text(text);
  if (!url) return 0;
  (void)url_origin(*url);
  (void)loopback_origin(text);
  // Each parsed address is tried in four states: with and without a distant origin, signed in and
  // signed out.
  for (bool distant : {false, true}) {
    const Navigation nav = sample_navigation(distant);
    for (bool signed_in : {false, true}) {
      const LinkTarget target = classify_link(*url, nav, signed_in);
      // A link reached through classification must keep the same promises as one parsed straight
      // from the text.
      if (const auto* app = std::get_if<link_target::App>(&target)) check_link(app->link);
      (void)page_kind(*url, nav, signed_in);
    }
  }
  return 0;
}

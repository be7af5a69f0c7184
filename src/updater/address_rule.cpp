/*
 * Decides whether the updater may request an address and words the refusal. libcurl splits the URL
 * into parts, a separate step judges those parts without looking at the text again, and
 * `check_address` chains the two. A refusal carries a fault and perhaps a detail, which
 * `refusal_text` turns into a sentence with any login masked.
 */
#include "updater/address_rule.hpp"

#include <fmt/format.h>

#include <memory>

#include "updater/curl_library.hpp"

namespace tessellon::updater {

std::expected<AddressParts, AddressRefusal> parse_address(std::string_view url) {
  const auto loaded = curl_api();
  if (!loaded) return std::unexpected(AddressRefusal{AddressFault::NoLibrary, loaded.error()});
  const CurlApi& curl = **loaded;
  const auto not_a_url = [&](CURLUcode code) {
    return std::unexpected(AddressRefusal{AddressFault::NotAUrl, curl.url_strerror(code)});
  };
  // curl judges the same text it later fetches, so the rule and the request agree.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter{&curl});
  if (!parsed) return not_a_url(CURLUE_OUT_OF_MEMORY);
  // A string view need not end in a null character, which curl's C interface expects, hence the
  // copy.
  const std::string text(url);
  // With flags 0 curl guesses no scheme, so "example.com/feed" is an error here and not taken as
  // http.
  if (const CURLUcode code = curl.url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      code != CURLUE_OK) {
    return not_a_url(code);
  }
  auto scheme = url_part(curl, parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return not_a_url(scheme.error());
  auto host = url_part(curl, parsed.get(), CURLUPART_HOST);
  if (!host) return not_a_url(host.error());
  bool user_info = false;
  // One of the three being present is enough; a part that is absent comes back as an error and
  // leaves the flag alone.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    user_info |= url_part(curl, parsed.get(), part).has_value();
  }
  return AddressParts{std::move(*scheme), std::move(*host), user_info};
}

std::expected<void, AddressRefusal> judge_address(const AddressParts& parts) {
  // Tested first, so an address with a login gets this fault whatever its scheme.
  if (parts.user_info) return std::unexpected(AddressRefusal{AddressFault::UserInfo, {}});
  const bool on_this_machine =
      parts.host == "localhost" || parts.host == "127.0.0.1" || parts.host == "[::1]";
  if ((parts.scheme == "https" && !parts.host.empty()) ||
      (parts.scheme == "http" && on_this_machine)) {
    return {};
  }
  return std::unexpected(AddressRefusal{AddressFault::NotHttps, {}});
}

std::expected<void, AddressRefusal> check_address(std::string_view url) {
  auto parts = parse_address(url);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return judge_address(*parts);
}

std::string address_for_message(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority);
  // Without a "/", "?" or "#" the end is npos, and `substr` cuts the oversized length at the end
  // of the text.
  const std::string_view host_part = url.substr(authority, authority_end - authority);
  const auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, authority));
  shown += "***";
  shown += url.substr(authority + at);
  return shown;
}

std::string refusal_text(const AddressRefusal& refusal, std::string_view what,
                         std::string_view url) {
  switch (refusal.fault) {
    case AddressFault::NoLibrary:
      return fmt::format("{} could not be checked: {}", what, refusal.detail);
    case AddressFault::NotAUrl:
      return fmt::format("{} is not a URL: {}", what, refusal.detail);
    case AddressFault::UserInfo:
      return fmt::format("{} must not name a user or password: {}", what,
                         address_for_message(url));
    case AddressFault::NotHttps:
      break;
  }
  return fmt::format("{} must be https (http only on this machine): {}", what,
                     address_for_message(url));
}

}  // namespace tessellon::updater

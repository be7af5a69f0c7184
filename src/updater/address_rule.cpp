#include "updater/address_rule.hpp"

#include <memory>

#include "updater/curl_library.hpp"

namespace tessellon::updater {
namespace {

struct UrlDeleter {
  const CurlApi* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
struct CurlTextDeleter {
  const CurlApi* curl;
  void operator()(char* text) const { curl->free_text(text); }
};

std::expected<std::string, CURLUcode> url_part(const CurlApi& curl, CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  const CURLUcode code = curl.url_get(url, part, &raw, 0);
  if (code != CURLUE_OK) return std::unexpected(code);
  std::unique_ptr<char, CurlTextDeleter> text(raw, CurlTextDeleter{&curl});
  return std::string(text.get());
}

}  // namespace

std::expected<AddressParts, std::string> parse_address(std::string_view url) {
  const auto loaded = curl_api();
  if (!loaded) return std::unexpected(loaded.error());
  const CurlApi& curl = **loaded;
  // curl judges the same text it later fetches, so the rule and the request agree.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl.url(), UrlDeleter{&curl});
  if (!parsed) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  if (const CURLUcode code = curl.url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      code != CURLUE_OK) {
    return std::unexpected(std::string(curl.url_strerror(code)));
  }
  auto scheme = url_part(curl, parsed.get(), CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(std::string(curl.url_strerror(scheme.error())));
  auto host = url_part(curl, parsed.get(), CURLUPART_HOST);
  if (!host) return std::unexpected(std::string(curl.url_strerror(host.error())));
  bool user_info = false;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    user_info |= url_part(curl, parsed.get(), part).has_value();
  }
  return AddressParts{std::move(*scheme), std::move(*host), user_info};
}

bool address_allowed(const AddressParts& parts) {
  if (parts.user_info) return false;
  if (parts.scheme == "https") return !parts.host.empty();
  if (parts.scheme != "http") return false;
  return parts.host == "localhost" || parts.host == "127.0.0.1" || parts.host == "[::1]";
}

bool address_allowed(std::string_view url) {
  auto parts = parse_address(url);
  return parts && address_allowed(*parts);
}

std::string address_for_message(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(authority, authority_end - authority);
  const auto at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, authority));
  shown += "***";
  shown += url.substr(authority + at);
  return shown;
}

}  // namespace tessellon::updater

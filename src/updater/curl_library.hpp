#pragma once
// libcurl, loaded by its soname the first time the updater asks a server or judges an address,
// which happens only for a build that can update itself. It is not linked: with its TLS, LDAP,
// SASL, SSH and RTMP libraries it would be the largest part of the dynamic loader's work at every
// start, and the first page needs none of it. curl.h is the source of every type and signature.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace tessellon::updater {

// The soname of libcurl's ABI: on Debian 12 the libcurl4 package (libcurl4-openssl-dev
// builds against it).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions the updater calls, looked up once.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free_text;
};

// Frees a parsed address with the library that made it.
struct UrlDeleter {
  const CurlApi* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};

// One part of a parsed address, copied out of the library's own text.
std::expected<std::string, CURLUcode> url_part(const CurlApi& curl, CURLU* url, CURLUPart part);

// The loaded library with curl_global_init done, or why it could not be loaded ("Could not
// load libcurl.so.4 ..."). Loaded once per process and kept; safe from any thread.
std::expected<const CurlApi*, std::string> curl_api();

}  // namespace tessellon::updater

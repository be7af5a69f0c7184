/*
 * Turns the shared library into a table of typed function pointers, so that no libcurl symbol is
 * needed at link time. `curl_api` triggers the loading and keeps its outcome. A failure is kept
 * too: later calls return the same text and do not try again. `url_part` works on whichever table
 * its caller passes in.
 */
#include "updater/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <memory>

namespace tessellon::updater {
namespace {

// One symbol of the loaded library, typed as curl.h declares it.
template <class F>
bool look_up(void* library, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  // Only the first absent name is kept for the message; the remaining lookups still run.
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

std::expected<CurlApi, std::string> load_curl() {
  // Kept for the life of the process: transfers and curl's own threads may use it until exit.
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // `dlerror` may return null, which must not reach the formatter as a string.
    const char* why = ::dlerror();
    return std::unexpected(
        fmt::format("Could not load {}, the library the updater downloads with: {}", kCurlLibrary,
                    why != nullptr ? why : "unknown"));
  }
  CurlApi api{};
  std::string missing;
  look_up(library, "curl_global_init", api.global_init, missing);
  look_up(library, "curl_easy_init", api.easy_init, missing);
  look_up(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  look_up(library, "curl_easy_setopt", api.easy_setopt, missing);
  look_up(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  look_up(library, "curl_easy_strerror", api.easy_strerror, missing);
  look_up(library, "curl_multi_init", api.multi_init, missing);
  look_up(library, "curl_multi_cleanup", api.multi_cleanup, missing);
  look_up(library, "curl_multi_add_handle", api.multi_add_handle, missing);
  look_up(library, "curl_multi_remove_handle", api.multi_remove_handle, missing);
  look_up(library, "curl_multi_perform", api.multi_perform, missing);
  look_up(library, "curl_multi_info_read", api.multi_info_read, missing);
  look_up(library, "curl_multi_poll", api.multi_poll, missing);
  look_up(library, "curl_multi_wakeup", api.multi_wakeup, missing);
  look_up(library, "curl_url", api.url, missing);
  look_up(library, "curl_url_cleanup", api.url_cleanup, missing);
  look_up(library, "curl_url_set", api.url_set, missing);
  look_up(library, "curl_url_get", api.url_get, missing);
  look_up(library, "curl_url_strerror", api.url_strerror, missing);
  look_up(library, "curl_free", api.free_text, missing);
  // Past this check no pointer in the table is null, so callers need not test them one by one.
  if (!missing.empty()) {
    return std::unexpected(
        fmt::format("{} is too old for the updater: it has no {}", kCurlLibrary, missing));
  }
  // Runs inside the static's initialisation in `curl_api`, so no other thread can get the table
  // before curl's global set-up is done.
  if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(
        fmt::format("{} could not start: {}", kCurlLibrary, api.easy_strerror(code)));
  }
  return api;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() {
  // A function-local static: loaded once, and every thread waits for the first load.
  static const std::expected<CurlApi, std::string> loaded = load_curl();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers share one table and do not own it.
  return &*loaded;
}

std::expected<std::string, CURLUcode> url_part(const CurlApi& curl, CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  const CURLUcode code = curl.url_get(url, part, &raw, 0);
  if (code != CURLUE_OK) return std::unexpected(code);
  // The text was allocated by curl and has to go back through its own free function. The guard
  // does that even when copying into the string throws.
  const auto free_text = [&curl](char* text) { curl.free_text(text); };
  const std::unique_ptr<char, decltype(free_text)> text(raw, free_text);
  return std::string(text.get());
}

}  // namespace tessellon::updater

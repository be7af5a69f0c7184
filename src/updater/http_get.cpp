#include "updater/http_get.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "runtime/c_edge.hpp"
#include "updater/address_rule.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// What one exchange collects; the callbacks see it through their user pointer.
struct Exchange {
  CURL* easy = nullptr;
  const GetRequest* request = nullptr;
  std::vector<std::uint8_t> body;
  bool final_answer = false;  // known once the status is 2xx
  bool too_large = false;
  bool aborted = false;
};

long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> length_of(CURL* easy) {
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

size_t take_body(char* data, size_t size, size_t count, Exchange* ex) {
  const size_t n = size * count;
  const long status = status_of(ex->easy);
  // Bodies of redirects and failures are not wanted.
  if (status < 200 || status > 299) return n;
  ex->final_answer = true;
  const auto total = length_of(ex->easy);
  const std::size_t cap = ex->request->limits.max_bytes;
  if ((total && *total > cap) || ex->body.size() + n > cap) {
    ex->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  ex->body.insert(ex->body.end(), data, data + n);
  if (ex->request->on_chunk) ex->request->on_chunk(n, total);
  return n;
}

// curl's callback: a failure here ends the transfer with an error, never unwinds through curl.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return guard_c_edge(
      "a part of an update download", [&] { return take_body(data, size, count, ex); },
      static_cast<size_t>(CURL_WRITEFUNC_ERROR));
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->request->abort && ex->request->abort->load()) {
    ex->aborted = true;
    return 1;
  }
  return 0;
}

GetFailure failure(Kind kind, std::string message, std::optional<long> status = std::nullopt) {
  return GetFailure{updater_error(kind, std::move(message)), status};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, GetFailure> http_get(const GetRequest& request) {
  init_curl_once();
  const auto started = std::chrono::steady_clock::now();
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (!address_allowed(url)) {
      return std::unexpected(failure(
          Kind::AddressRefused,
          hop == 0
              ? fmt::format("The update address must be https (http only on this machine): {}", url)
              : fmt::format("The update server redirected to an address that is neither "
                            "https nor on this machine: {}",
                            url)));
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(failure(Kind::Other, "could not start an HTTP request"));
    Exchange ex{easy.get(), &request, {}, false, false, false};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.limits.connect.count()));
    if (request.limits.whole) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      const auto left = *request.limits.whole - spent;
      if (left.count() <= 0) {
        return std::unexpected(
            failure(Kind::Network, "The update server took too long to answer."));
      }
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.limits.max_bytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);

    const CURLcode code = curl_easy_perform(e);
    if (ex.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(failure(
          Kind::TooLarge, fmt::format("The update server sent more than the {} bytes allowed.",
                                      request.limits.max_bytes)));
    }
    if (ex.aborted) return std::unexpected(failure(Kind::Network, "The request was stopped."));
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(failure(Kind::Network, "The update server took too long to answer."));
    }
    if (code != CURLE_OK) {
      const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      return std::unexpected(
          failure(Kind::Network, fmt::format("Could not reach the update server: {}", detail)));
    }
    const long status = status_of(e);
    if (status >= 300 && status <= 399) {
      char* next = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
      if (next != nullptr) {
        if (hop >= request.limits.max_redirects) {
          return std::unexpected(failure(Kind::Network, "The update server redirected too often."));
        }
        url = next;
        continue;
      }
    }
    if (status < 200 || status > 299) {
      return std::unexpected(failure(
          Kind::Http, fmt::format("The update server answered with status {}.", status), status));
    }
    return std::move(ex.body);
  }
}

}  // namespace tessellon::updater

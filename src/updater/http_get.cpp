#include "updater/http_get.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/c_edge.hpp"
#include "updater/address_rule.hpp"
#include "updater/curl_library.hpp"
#include "updater/stall_watch.hpp"
#include "util/text.hpp"

namespace tessellon::updater {
namespace {

using Kind = UpdaterError::Kind;
using namespace std::chrono_literals;

// How long a running transfer sleeps in curl at most before it looks at its flags again; an
// abort wakes it at once, so this only bounds a lost wake-up.
constexpr auto kLongestWait = 1000ms;

struct EasyDeleter {
  const CurlApi* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct MultiDeleter {
  const CurlApi* curl;
  void operator()(CURLM* multi) const { curl->multi_cleanup(multi); }
};

// The transfers waiting in curl now; every abort wakes them all (there are one or two at most).
// The library is the one loaded: there is none to wake before the first transfer.
struct RunningTransfers {
  std::mutex mutex;
  std::vector<CURLM*> waiting;
  const CurlApi* curl = nullptr;
};
RunningTransfers& running_transfers() {
  static RunningTransfers running;
  return running;
}

void wake_running_transfers() {
  auto& running = running_transfers();
  std::lock_guard lock(running.mutex);
  for (CURLM* multi : running.waiting) running.curl->multi_wakeup(multi);
}

// Registers a transfer's multi handle for wake-ups while it lives; leaves before the handle goes.
class WakeRegistration {
 public:
  WakeRegistration(const CurlApi& curl, CURLM* multi) : multi_(multi) {
    auto& running = running_transfers();
    std::lock_guard lock(running.mutex);
    running.curl = &curl;
    running.waiting.push_back(multi_);
  }
  ~WakeRegistration() {
    auto& running = running_transfers();
    std::lock_guard lock(running.mutex);
    std::erase(running.waiting, multi_);
  }
  WakeRegistration(const WakeRegistration&) = delete;
  WakeRegistration& operator=(const WakeRegistration&) = delete;

 private:
  CURLM* multi_;
};

// What one exchange collects; the callbacks see it through their user pointer. Everything runs
// on the request's thread.
struct Exchange {
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  const GetRequest* request = nullptr;
  std::vector<std::uint8_t> body;
  std::uint64_t received = 0;  // of the final answer's body
  StallWatch watch{StallWatch::Clock::now(), StallWatch::Clock::duration::max()};
  std::string location;        // the latest answer's Location header
  std::uint64_t unwanted = 0;  // of a redirect's or a failure's body
  std::optional<UpdaterError> sink_error;
  bool too_large = false;
  bool unwanted_cut = false;  // a redirect's or a failure's body reached its cap
  bool aborted = false;
};

bool stop_asked(Exchange* ex) {
  if (ex->request->abort && ex->request->abort->aborted()) ex->aborted = true;
  return ex->aborted;
}

long status_of(const CurlApi& curl, CURL* easy) {
  long status = 0;
  curl.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> length_of(const CurlApi& curl, CURL* easy) {
  curl_off_t length = -1;
  curl.easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

size_t take_body(char* data, size_t size, size_t count, Exchange* ex) {
  const size_t n = size * count;
  // A piece already on its way when the abort came is not handed on.
  if (stop_asked(ex)) return CURL_WRITEFUNC_ERROR;
  ex->watch.data_arrived(StallWatch::Clock::now());
  const long status = status_of(*ex->curl, ex->easy);
  // Bodies of redirects and failures are not wanted: a little is read, then the exchange ends.
  if (status < 200 || status > 299) {
    ex->unwanted += n;
    if (ex->unwanted <= kUnwantedBodyCap) return n;
    ex->unwanted_cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const auto total = length_of(*ex->curl, ex->easy);
  const std::size_t cap = ex->request->limits.max_bytes;
  if ((total && *total > cap) || ex->received + n > cap) {
    ex->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  ex->received += n;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (ex->request->sink) {
    if (auto taken = ex->request->sink({bytes, n}, total); !taken) {
      ex->sink_error = std::move(taken.error());
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    ex->body.insert(ex->body.end(), bytes, bytes + n);
  }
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

// Keeps the Location header, which a redirect whose body was cut is followed by.
size_t take_header(char* data, size_t size, size_t count, Exchange* ex) {
  const std::string_view line(data, size * count);
  constexpr std::string_view kLocation = "location:";
  if (line.starts_with("HTTP/")) {
    ex->location.clear();
  } else if (line.size() > kLocation.size() &&
             std::equal(kLocation.begin(), kLocation.end(), line.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
             })) {
    ex->location = std::string(util::trim(line.substr(kLocation.size())));
  }
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return guard_c_edge(
      "a header of an update download", [&] { return take_header(data, size, count, ex); },
      size_t{0});
}

// `location` read against `base`, as curl reads a redirect; none when it is no address.
std::optional<std::string> resolve(const CurlApi& curl, const std::string& base,
                                   const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl.url(), UrlDeleter{&curl});
  if (!url || curl.url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl.url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto resolved = url_part(curl, url.get(), CURLUPART_URL);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop_asked(static_cast<Exchange*>(user)) ? 1 : 0;
}

GetFailure failure(Kind kind, std::string message, std::optional<long> status = std::nullopt,
                   GetEnd end = GetEnd::Failed) {
  return GetFailure{updater_error(kind, std::move(message)), status, end};
}

GetFailure stopped() {
  return failure(Kind::Network, "The request was stopped.", std::nullopt, GetEnd::Stopped);
}

// Drives one easy handle to its end through a multi handle, so that an abort can wake it, and
// watches for a stall on the way. Gives curl's result; a stall or an abort ends it early (the
// exchange's flags say which).
CURLcode perform(CURL* easy, Exchange& ex, bool& stalled) {
  const CurlApi& curl = *ex.curl;
  std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init(), MultiDeleter{&curl});
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl.multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    WakeRegistration registration(curl, multi.get());
    for (;;) {
      if (stop_asked(&ex)) break;
      int running = 0;
      if (curl.multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl.multi_info_read(multi.get(), &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
      if (ex.request->limits.stall) {
        const auto left = ex.watch.time_left(StallWatch::Clock::now());
        if (!left) {
          stalled = true;
          break;
        }
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*left));
      }
      curl.multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl.multi_remove_handle(multi.get(), easy);
  return result;
}

GetFailure too_long() {
  return failure(Kind::Network, "The update server took too long to answer.", std::nullopt,
                 GetEnd::TimedOut);
}

// The options of one exchange: `url` only (redirects are followed by hand), http and https, TLS
// verified, no .netrc, the time left of the whole limit, the cap, and the callbacks on `ex`.
void set_up(Exchange& ex, const std::string& url,
            std::optional<std::chrono::milliseconds> time_left, char* error_text) {
  const CurlApi& curl = *ex.curl;
  CURL* e = ex.easy;
  const GetRequest& request = *ex.request;
  curl.easy_setopt(e, CURLOPT_URL, url.c_str());
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // An exchange ended during a name lookup leaves the resolver's thread to finish by itself
  // instead of waiting for it: a lookup that never answers must not hold up a quit.
  curl.easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  if (time_left) curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left->count()));
  curl.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_bytes));
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(e, CURLOPT_XFERINFODATA, &ex);
}

struct Redirect {
  std::string to;
};
// One exchange's end: the final body, a redirect to follow, or the request's failure.
using Outcome = std::variant<std::vector<std::uint8_t>, Redirect>;

// What curl's result and the exchange's flags mean for the request.
std::expected<Outcome, GetFailure> outcome_of(Exchange& ex, const std::string& url,
                                              CURLcode code, bool stalled, const char* error_text) {
  const CurlApi& curl = *ex.curl;
  if (ex.aborted) return std::unexpected(stopped());
  if (stalled) {
    return std::unexpected(failure(Kind::Network, std::string(kDownloadStalledText), std::nullopt,
                                   GetEnd::Stalled));
  }
  if (ex.sink_error) return std::unexpected(GetFailure{std::move(*ex.sink_error), {}, {}});
  const long status = status_of(curl, ex.easy);
  const bool success = status >= 200 && status <= 299;
  if (ex.too_large || (code == CURLE_FILESIZE_EXCEEDED && success)) {
    return std::unexpected(failure(
        Kind::TooLarge, fmt::format("The update server sent more than the {} bytes allowed.",
                                    ex.request->limits.max_bytes)));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(too_long());
  // A redirect's or a failure's body cut at its cap, or announced over the cap, counts as ended.
  const bool unwanted_cut =
      (code == CURLE_WRITE_ERROR && ex.unwanted_cut) || (code == CURLE_FILESIZE_EXCEEDED && !success);
  if (code != CURLE_OK && !unwanted_cut) {
    const std::string detail = error_text[0] != '\0' ? error_text : curl.easy_strerror(code);
    return std::unexpected(
        failure(Kind::Network, fmt::format("Could not reach the update server: {}", detail)));
  }
  if (status >= 300 && status <= 399) {
    char* next = nullptr;
    curl.easy_getinfo(ex.easy, CURLINFO_REDIRECT_URL, &next);
    if (next != nullptr) return Redirect{next};
    // curl names the target only of an exchange that ended by itself.
    if (!ex.location.empty()) {
      if (auto target = resolve(curl, url, ex.location)) return Redirect{std::move(*target)};
    }
  }
  if (!success) {
    return std::unexpected(failure(
        Kind::Http, fmt::format("The update server answered with status {}.", status), status));
  }
  return std::move(ex.body);
}

}  // namespace

void TransferAbort::abort() const {
  flag_.store(true);
  wake_running_transfers();
}

bool TransferAbort::aborted() const {
  return flag_.load() || (parent_ && parent_->aborted());
}

std::expected<std::vector<std::uint8_t>, GetFailure> http_get(const GetRequest& request) {
  const auto loaded = curl_api();
  if (!loaded) return std::unexpected(failure(Kind::Other, loaded.error()));
  const CurlApi& curl = **loaded;
  const auto started = std::chrono::steady_clock::now();
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (request.abort && request.abort->aborted()) return std::unexpected(stopped());
    if (auto allowed = check_address(url); !allowed) {
      const std::string_view what =
          hop == 0 ? "The update address" : "The address the update server redirected to";
      return std::unexpected(
          failure(Kind::AddressRefused, refusal_text(allowed.error(), what, url) + "."));
    }
    std::optional<std::chrono::milliseconds> time_left;
    if (request.limits.whole) {
      time_left = *request.limits.whole - std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started);
      if (time_left->count() <= 0) return std::unexpected(too_long());
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
    if (!easy) return std::unexpected(failure(Kind::Other, "could not start an HTTP request"));
    Exchange ex;
    ex.curl = &curl;
    ex.easy = easy.get();
    ex.request = &request;
    if (request.limits.stall) ex.watch = StallWatch(StallWatch::Clock::now(), *request.limits.stall);
    char error_text[CURL_ERROR_SIZE] = {};
    set_up(ex, url, time_left, error_text);
    bool stalled = false;
    const CURLcode code = perform(easy.get(), ex, stalled);
    auto outcome = outcome_of(ex, url, code, stalled, error_text);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    auto* next = std::get_if<Redirect>(&*outcome);
    if (next == nullptr) return std::move(std::get<std::vector<std::uint8_t>>(*outcome));
    if (hop >= request.limits.max_redirects) {
      return std::unexpected(failure(Kind::Network, "The update server redirected too often."));
    }
    url = std::move(next->to);
  }
}

}  // namespace tessellon::updater

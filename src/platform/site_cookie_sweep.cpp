#include "platform/site_cookie_sweep.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <optional>

#include "runtime/c_edge.hpp"
#include "runtime/channels.hpp"
#include "runtime/main_thread.hpp"
#include "shell/accounts/site_cookies.hpp"

namespace tessellon::platform {
namespace {

// One sweep's state, touched by the cookie callbacks on the main thread and read by the task
// once `done` fired.
struct Sweep {
  std::string host;
  OneShotSender done;
  std::mutex mu;
  std::size_t waiting = 0;  // deletions not answered yet
  std::size_t deleted = 0;
  std::optional<std::string> error;
};
using SweepRef = std::shared_ptr<Sweep>;

void finish(const SweepRef& sweep, std::optional<std::string> error = std::nullopt) {
  {
    std::lock_guard lock(sweep->mu);
    if (error && !sweep->error) sweep->error = std::move(error);
  }
  sweep->done.fire();
}

void on_deleted(GObject* source, GAsyncResult* result, gpointer data);

void deleted(GObject* source, GAsyncResult* result, const SweepRef& sweep) {
  GError* error = nullptr;
  const gboolean ok =
      webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  bool last = false;
  {
    std::lock_guard lock(sweep->mu);
    if (ok) {
      ++sweep->deleted;
    } else if (!sweep->error) {
      sweep->error = error ? error->message : "a cookie could not be deleted";
    }
    last = --sweep->waiting == 0;
  }
  if (error) g_error_free(error);
  if (last) finish(sweep);
}

void listed(GObject* source, GAsyncResult* result, const SweepRef& sweep) {
  GError* error = nullptr;
  GList* cookies =
      webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    finish(sweep, fmt::format("the cookies could not be listed: {}", error->message));
    g_error_free(error);
    return;
  }
  std::vector<SoupCookie*> doomed;
  for (GList* l = cookies; l != nullptr; l = l->next) {
    auto* cookie = static_cast<SoupCookie*>(l->data);
    const char* domain = soup_cookie_get_domain(cookie);
    if (domain != nullptr && shell::cookie_domain_matches(sweep->host, domain)) {
      doomed.push_back(cookie);
    }
  }
  if (doomed.empty()) {
    finish(sweep);
  } else {
    {
      std::lock_guard lock(sweep->mu);
      sweep->waiting = doomed.size();
    }
    for (SoupCookie* cookie : doomed) {
      webkit_cookie_manager_delete_cookie(WEBKIT_COOKIE_MANAGER(source), cookie, nullptr,
                                          on_deleted, new SweepRef(sweep));
    }
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

// The engine's callbacks: a failure ends the sweep with an error, so its task never waits on.
template <typename Step>
void guarded_step(gpointer data, const char* what, const char* failure, Step step) {
  std::unique_ptr<SweepRef> sweep(static_cast<SweepRef*>(data));
  const bool done = guard_c_edge(
      what,
      [&] {
        step(*sweep);
        return true;
      },
      false);
  if (!done) finish(*sweep, std::string(failure));
}

void on_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  guarded_step(data, "a deleted cookie", "a cookie could not be deleted",
               [&](const SweepRef& sweep) { deleted(source, result, sweep); });
}

void on_listed(GObject* source, GAsyncResult* result, gpointer data) {
  guarded_step(data, "the listed cookies", "the cookies could not be listed",
               [&](const SweepRef& sweep) { listed(source, result, sweep); });
}

}  // namespace

Task<std::expected<std::size_t, std::string>> sweep_site_cookies_impl(WebViewLookup view,
                                                                      std::string origin) {
  auto host = shell::cookie_site_host(origin);
  if (!host) co_return std::unexpected(fmt::format("{} names no host", origin));
  auto sweep = std::make_shared<Sweep>();
  sweep->host = std::move(*host);
  auto [sender, receiver] = make_one_shot();
  sweep->done = std::move(sender);
  auto start = [&view, sweep]() -> bool {
    WebKitWebView* web_view = view ? view() : nullptr;
    if (web_view == nullptr) return false;
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(web_view);
    WebKitCookieManager* manager =
        data != nullptr ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
    if (manager == nullptr) return false;
    webkit_cookie_manager_get_all_cookies(manager, nullptr, on_listed, new SweepRef(sweep));
    return true;
  };
  bool started = false;
  try {
    started = co_await on_main(std::move(start));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  if (!started) co_return std::unexpected(std::string("the window has no web view"));
  co_await receiver.wait();
  std::lock_guard lock(sweep->mu);
  if (sweep->error) co_return std::unexpected(*sweep->error);
  co_return sweep->deleted;
}

}  // namespace tessellon::platform

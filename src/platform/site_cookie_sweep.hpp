#pragma once
// Deletes a site's cookies from a web view's data manager (its WebKitWebsiteDataManager's cookie
// store), awaited from a task: the cookie calls run on the main thread, the task waits for them.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "runtime/asio.hpp"

namespace tessellon::platform {

// Gives the web view on the main thread, or null when it is gone.
using WebViewLookup = std::function<WebKitWebView*()>;

Task<std::expected<std::size_t, std::string>> sweep_site_cookies_impl(WebViewLookup view,
                                                                      std::string origin);

// Every cookie the web view holds whose domain is the origin's host or a parent domain of it,
// whatever its path; gives how many were deleted.
inline Task<std::expected<std::size_t, std::string>> sweep_site_cookies(WebViewLookup view,
                                                                        std::string origin) {
  return sweep_site_cookies_impl(std::move(view), std::move(origin));
}

}  // namespace tessellon::platform

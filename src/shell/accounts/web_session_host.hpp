#pragma once
// What the shell needs of a window's web session: forgetting the cookies a site left in it (the
// hosted app's session once nobody is signed in). The desktop layer implements it beside its
// window host; tests use a stand-in.

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "runtime/asio.hpp"
#include "shell/core/shell.hpp"

namespace tessellon::shell {

class WebSessionHost {
 public:
  virtual ~WebSessionHost() = default;

  // Deletes every cookie that the web view of the window `label` holds for the site of `origin`
  // (its host, any path), and gives how many it deleted. Callable from any task.
  Task<std::expected<std::size_t, std::string>> clear_site_cookies(std::string label,
                                                                   std::string origin) {
    return do_clear_site_cookies(std::move(label), std::move(origin));
  }

 protected:
  virtual Task<std::expected<std::size_t, std::string>> do_clear_site_cookies(
      std::string label, std::string origin) = 0;
};

// The shell's web sessions: the page sink when it is one, else none.
inline WebSessionHost* web_session_host(Shell& shell) {
  return dynamic_cast<WebSessionHost*>(shell.app.pages.get());
}

}  // namespace tessellon::shell

#pragma once
// A web server on 127.0.0.1 for window tests, on the GLib main context of the test. It keeps
// every path it was asked for and lets the test answer each request.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::testing {

class LoopbackServer {
 public:
  // Answers one request: the message, its path and its query (may be null).
  using Responder = std::function<void(SoupServerMessage*, std::string_view, GHashTable*)>;

  explicit LoopbackServer(Responder respond)
      : server_(soup_server_new(nullptr, nullptr)), respond_(std::move(respond)) {
    soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "loopback server: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    origin_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() { g_object_unref(server_); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& origin() const { return origin_; }
  const std::vector<std::string>& paths() const { return paths_; }
  bool asked_for(std::string_view path) const {
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }
  void clear_paths() { paths_.clear(); }

  // Answers with an HTML page whose bytes outlive the server.
  static void send_page(SoupServerMessage* message, std::string_view page) {
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page.data(),
                                     page.size());
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer data) {
    auto* self = static_cast<LoopbackServer*>(data);
    self->paths_.emplace_back(path);
    self->respond_(message, path, query);
  }

  SoupServer* server_;
  Responder respond_;
  std::string origin_;
  std::vector<std::string> paths_;
};

}  // namespace tessellon::testing

#pragma once
// A page server for the window tests of `main` against hostile and ordinary pages: fixed pages by
// path, files the browser saves, answers held until the test lets them go, redirects, and a
// password challenge; with the reading helpers those tests share.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/loopback_server.hpp"
#include "unit/test_support.hpp"

namespace tessellon::testing {

// A port on this machine that nothing listens on: an https address there fails at once.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string page(const std::string& body) {
  return "<!doctype html><html><head><title>page</title></head><body>" + body + "</body></html>";
}

// Serves fixed pages by path; "/redirect-out" sends the page elsewhere.
class PageServer {
 public:
  PageServer()
      : server_([this](SoupServerMessage* message, std::string_view path, GHashTable*) {
          if (path == "/redirect-out") {
            soup_server_message_set_redirect(message, 302, redirect_to.c_str());
            return;
          }
          if (path == "/redirect-away") {
            soup_server_message_set_redirect(message, 302, redirect_away.c_str());
            return;
          }
          // "/password/..." asks for a user name and password, whatever is sent.
          if (path.starts_with("/password/")) {
            soup_server_message_set_status(message, 401, nullptr);
            soup_message_headers_append(soup_server_message_get_response_headers(message),
                                        "WWW-Authenticate", "Basic realm=\"stand-in\"");
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC,
                                             "<p>who are you?</p>", 19);
            return;
          }
          // A sign-in form's post, answered by a redirect.
          if (path == "/flow-sign-in") {
            soup_server_message_set_redirect(message, 303, "/flow-end?signed-in");
            return;
          }
          if (path == "/redirect-app") {
            soup_server_message_set_redirect(message, 302, redirect_app.c_str());
            return;
          }
          // "/bounce/NAME" redirects to "/file/NAME", a file saved at once.
          if (path.starts_with("/bounce/")) {
            soup_server_message_set_redirect(message, 302,
                                             ("/file/" + std::string(path.substr(8))).c_str());
            return;
          }
          // "/bounce-slow/NAME" redirects to "/slow/NAME".
          if (path.starts_with("/bounce-slow/")) {
            soup_server_message_set_redirect(message, 302,
                                             ("/slow/" + std::string(path.substr(13))).c_str());
            return;
          }
          if (path.starts_with("/file/")) {
            serve_attachment(message, std::string(path.substr(6)));
            return;
          }
          if (path.starts_with("/big") && path.ends_with(".bin")) {
            serve_big(message, path == "/big-known.bin");
            return;
          }
          if (path.starts_with("/slow/")) {
            answer_later(message, std::chrono::seconds(3), [name = std::string(path.substr(6))](
                                                               SoupServerMessage* m) {
              serve_attachment(m, name);
            });
            return;
          }
          // "/held/NAME" answers with the file NAME once the test lets the held answers go;
          // "/held-page/NAME" with the page of "/NAME".
          if (path.starts_with("/held/") || path.starts_with("/held-page/")) {
            soup_server_message_pause(message);
            held_.push_back(static_cast<SoupServerMessage*>(g_object_ref(message)));
            ++held_ever_;
            // A request whose client went is answered no more.
            g_signal_connect(message, "disconnected",
                             G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                               auto& held = static_cast<PageServer*>(self)->held_;
                               if (std::erase(held, m) > 0) g_object_unref(m);
                             }),
                             this);
            return;
          }
          // "/status/CODE/NAME" answers CODE (a 204 or 205) the first time, then the file NAME.
          if (path.starts_with("/status/")) {
            const std::string rest(path.substr(8));
            const std::string name = rest.substr(rest.find('/') + 1);
            if (answered_once_.insert(std::string(path)).second) {
              soup_server_message_set_status(message, std::stoi(rest), nullptr);
              return;
            }
            serve_attachment(message, name);
            return;
          }
          // "/once/NAME" is the page of that path the first time, then the file NAME.
          if (path.starts_with("/once/")) {
            if (answered_once_.insert(std::string(path)).second) {
              send(message, path);
              return;
            }
            serve_attachment(message, std::string(path.substr(6)));
            return;
          }
          if (path == "/health" && slow_health) {
            answer_later(message, std::chrono::milliseconds(800), [this](SoupServerMessage* m) {
              send(m, "/health");
            });
            return;
          }
          send(message, path);
        }) {}
  ~PageServer() { release_held(); }
  const std::string& origin() const { return server_.origin(); }
  // Answers every held request with its file or page.
  void release_held() {
    for (SoupServerMessage* message : std::exchange(held_, {})) {
      g_signal_handlers_disconnect_by_data(message, this);
      const std::string path = g_uri_get_path(soup_server_message_get_uri(message));
      const std::string name = path.substr(path.rfind('/') + 1);
      if (path.starts_with("/held-page/")) {
        send(message, "/" + name);
      } else {
        serve_attachment(message, name);
      }
      soup_server_message_unpause(message);
      g_object_unref(message);
    }
  }
  // The requests held so far, answered or not.
  std::size_t held() const { return held_ever_; }
  void reset_once() {
    answered_once_.clear();
    held_ever_ = 0;
  }
  bool asked_for(std::string_view path) const { return server_.asked_for(path); }
  const std::vector<std::string>& paths() const { return server_.paths(); }
  void clear_paths() { server_.clear_paths(); }

  std::map<std::string, std::string> pages;
  // Pages served for every path that starts with the key.
  std::map<std::string, std::string> page_families;
  std::string fallback = page("<p>a page</p>");
  static constexpr std::size_t kBigSize = std::size_t{4} << 20;
  std::string redirect_to;
  std::string redirect_away;  // where "/redirect-away" sends the page: another site
  std::string redirect_app;  // where "/redirect-app" sends the page: the app's, refused
  bool slow_health = false;  // the service's health check answers after 0.8 s

 private:
  void send(SoupServerMessage* message, std::string_view path) {
    auto found = pages.find(std::string(path));
    const std::string* body = found == pages.end() ? &fallback : &found->second;
    for (const auto& [prefix, family] : page_families) {
      if (found == pages.end() && path.starts_with(prefix)) body = &family;
    }
    soup_server_message_set_status(message, 200, nullptr);
    const bool text = path.ends_with(".txt");
    soup_server_message_set_response(message, text ? "text/plain" : "text/html",
                                     SOUP_MEMORY_COPY, body->data(), body->size());
  }
  // Holds the request and answers it with `respond` after `delay`.
  static void answer_later(SoupServerMessage* message, std::chrono::milliseconds delay,
                           std::function<void(SoupServerMessage*)> respond) {
    soup_server_message_pause(message);
    struct Later {
      SoupServerMessage* message;
      std::function<void(SoupServerMessage*)> respond;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) {
          auto* later = static_cast<Later*>(data);
          later->respond(later->message);
          soup_server_message_unpause(later->message);
          return G_SOURCE_REMOVE;
        },
        new Later{static_cast<SoupServerMessage*>(g_object_ref(message)), std::move(respond)},
        [](gpointer data) {
          auto* later = static_cast<Later*>(data);
          g_object_unref(later->message);
          delete later;
        });
  }
  // A file the browser saves rather than shows.
  static void serve_attachment(SoupServerMessage* message, const std::string& name) {
    const std::string body = "slow " + name;
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_append(headers, "Content-Disposition",
                                ("attachment; filename=\"" + name + "\"").c_str());
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                     body.data(), body.size());
  }
  // 4 MiB, with its length told or (in chunks) not.
  static void serve_big(SoupServerMessage* message, bool length_told) {
    const std::string chunk(std::size_t{1} << 16, 'x');
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    if (length_told) {
      soup_message_headers_set_content_length(headers, kBigSize);
    } else {
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    }
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    for (std::size_t sent = 0; sent < kBigSize; sent += chunk.size()) {
      soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
    }
    soup_message_body_complete(body);
  }

  std::vector<SoupServerMessage*> held_;
  std::size_t held_ever_ = 0;
  std::set<std::string> answered_once_;
  LoopbackServer server_;
};

// The files in `folder`, sorted by name.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(file.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tessellon::testing

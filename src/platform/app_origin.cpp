#include "platform/app_origin.hpp"

#include <libsoup/soup.h>

#include "ipc/origin_response.hpp"
#include "runtime/c_edge.hpp"

namespace tessellon::platform {
namespace {

constexpr const char* kAppDocumentKey = "tessellon-app-document";

struct AppDocumentState {
  AppDocument state = AppDocument::None;
  std::string path;  // the document's own path, while it loads
};

const AppDocumentState* document_state(WebKitWebView* view) {
  return view == nullptr ? nullptr
                         : static_cast<const AppDocumentState*>(
                               g_object_get_data(G_OBJECT(view), kAppDocumentKey));
}

// Whether the request is the app's own page's, in the view the app loaded it in: the document
// itself while the app loads it, then what it asks for once it committed. A workbench page, or
// a frame in one, never is, whatever way it asks (a script, a stylesheet, an image, a fetch, a
// synchronous request) and whatever address the view shows. A request naming another
// document's origin is refused as well.
bool from_own_page(WebKitURISchemeRequest* request, std::string_view path) {
  const AppDocumentState* state = document_state(webkit_uri_scheme_request_get_web_view(request));
  if (state == nullptr) return false;
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
  if (origin != nullptr && std::string_view(origin) != kAppOrigin) return false;
  return state->state == AppDocument::Shown ||
         (state->state == AppDocument::Loading && path == state->path);
}

void answer(WebKitURISchemeRequest* request, const ipc::PageAssets* assets) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  ipc::OriginResponse answer = from_own_page(request, path ? path : "")
                                   ? ipc::serve_page_request(*assets, path ? path : "")
                                   : ipc::refuse_other_origin();
  // Nothing of the app's is for embedding in another origin's document either.
  answer.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A request that could not be answered fails instead of waiting for ever.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const ipc::PageAssets*>(data);
  const bool answered = guard_c_edge(
      "a request for the app's page",
      [&] {
        answer(request, assets);
        return true;
      },
      false);
  if (answered) return;
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page could not be served");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

std::string app_page_url(std::string_view fragment) {
  std::string url = std::string(kAppOrigin) + "/index.html";
  if (!fragment.empty()) {
    url += '#';
    url += fragment;
  }
  return url;
}

void set_app_document(WebKitWebView* view, AppDocument state, std::string_view uri) {
  if (view == nullptr) return;
  auto* kept = new AppDocumentState{.state = state};
  if (state == AppDocument::Loading) {
    if (GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr)) {
      kept->path = g_uri_get_path(parsed);
      g_uri_unref(parsed);
    }
    if (kept->path.empty()) kept->path = "/";
  }
  g_object_set_data_full(G_OBJECT(view), kAppDocumentKey, kept,
                         [](gpointer p) { delete static_cast<AppDocumentState*>(p); });
}

AppDocument app_document(WebKitWebView* view) {
  const AppDocumentState* state = document_state(view);
  return state ? state->state : AppDocument::None;
}

bool is_app_origin(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool same = scheme && host && std::string_view(scheme) == kAppScheme &&
                    std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return same;
}

void register_app_origin(WebKitWebContext* context, const ipc::PageAssets& assets) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, &serve,
                                         const_cast<ipc::PageAssets*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace tessellon::platform

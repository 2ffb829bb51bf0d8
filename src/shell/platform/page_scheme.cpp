#include "shell/platform/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <utility>

#include "shell/platform/resources.hpp"

namespace quorvel {
namespace {

struct SchemeState {
  std::string csp;
};

void respond(WebKitURISchemeRequest* request, const SchemeState& state, int status,
             const char* reason, GBytes* body, std::string_view type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state.csp.c_str());
  // Also as a header, so that the page's own requests (fetch) see the type too.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<const SchemeState*>(data);
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  std::string path =
      page_resource_path(host ? host : "", webkit_uri_scheme_request_get_path(request));
  const std::string_view type = page_file_type(path);
  BytesPtr body = path.empty() || type.empty() ? nullptr : lookup_resource(path);
  if (!body) {
    BytesPtr missing(g_bytes_new_static("Not Found\n", 10));
    respond(request, state, 404, "Not Found", missing.get(), "text/plain");
    return;
  }
  respond(request, state, 200, "OK", body.get(), type);
}

}  // namespace

std::string_view page_file_type(std::string_view path) {
  // The fonts' licence is one of the page's files (it travels with them); navigation never shows
  // it as a document, which the window's policy refuses for everything but the page itself.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return {};
}

std::string page_resource_path(std::string_view host, std::string_view path) {
  if (host != kPageHost || !path.starts_with('/') || path.size() < 2) return {};
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return {};
  }
  return "/page" + std::string(path);
}

void register_page_scheme(WebKitWebContext* context, std::string content_security_policy) {
  // Lives as long as the context, which lives as long as the process.
  auto* state = new SchemeState{std::move(content_security_policy)};
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, state, [](gpointer data) {
    delete static_cast<SchemeState*>(data);
  });
}

}  // namespace quorvel

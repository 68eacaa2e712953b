#include "shell/page_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace sorvik {
namespace {

constexpr std::string_view start_page = "index.html";

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 9> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
}};

// The file name inside the page: the decoded path without its leading slash.
std::string requested_name(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(path ? path : "", nullptr), g_free);
  std::string name = decoded ? decoded.get() : "";
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = start_page;
  return name;
}

// Runs on the event-loop thread for every page request.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<const std::span<const EmbeddedFile>*>(data);
  const std::string name = requested_name(request);
  const EmbeddedFile* file = find_embedded(files, name);
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page has no file %s", name.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The bytes are compiled in, so the stream reads them without a copy.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  const std::string type(page_content_type(name));
  // Once headers are set WebKit ignores set_content_type: the type must be
  // among the headers, or nosniff refuses scripts and style sheets.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", page_security_policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::string_view page_content_type(std::string_view name) {
  for (const ContentType& entry : content_types) {
    if (name.size() >= entry.extension.size() && name.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files) {
  auto* served = new std::span<const EmbeddedFile>(files);
  webkit_web_context_register_uri_scheme(context, page_scheme, serve_page_file, served, [](gpointer data) {
    delete static_cast<std::span<const EmbeddedFile>*>(data);
  });
  // A secure context, like a page served over https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), page_scheme);
}

bool is_page_uri(std::string_view uri) {
  const std::string prefix = std::string(page_scheme) + ":";
  return uri.size() >= prefix.size() && g_ascii_strncasecmp(uri.data(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace sorvik

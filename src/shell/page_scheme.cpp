#include "shell/page_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/page_files.hpp"

namespace sorvik {
namespace {

// Runs on the event-loop thread for every page request.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<const std::span<const EmbeddedFile>*>(data);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const char* path = requested != nullptr ? requested : "";
  const auto resource = page_resource(files, path);
  if (!resource) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page has no file %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The bytes are compiled in, so the stream reads them without a copy.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(resource->bytes.data(), static_cast<gssize>(resource->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource->bytes.size()));
  const std::string type(resource->content_type);
  const std::string policy(resource->security_policy);
  // Once headers are set WebKit ignores set_content_type: the type must be
  // among the headers, or nosniff refuses scripts and style sheets.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files) {
  const std::string scheme(webkit_page_scheme);
  auto* served = new std::span<const EmbeddedFile>(files);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, served, [](gpointer data) {
    delete static_cast<std::span<const EmbeddedFile>*>(data);
  });
  // A secure context, like a page served over https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace sorvik

#include "shell/gtk/page_resources.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/window_host.hpp"

namespace sorvik {
namespace {

// Runs on the event-loop thread for every page request.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& page = *static_cast<const WindowPage*>(data);
  const char* requested = webkit_uri_scheme_request_get_path(request);
  const char* path = requested != nullptr ? requested : "";
  const auto resource = page.serve_page_file(path);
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

void register_page_files(WebKitWebContext* context, const WindowPage& page) {
  const std::string scheme(webkit_page_scheme);
  // The page is only read, through this pointer as through the reference.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, const_cast<WindowPage*>(&page),
                                         nullptr);
  // A secure context, like a page served over https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace sorvik

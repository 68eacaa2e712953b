#pragma once
// The window page's files as the web view gets them: served from memory under
// one origin per web view, with their content types and the page's security
// policy. The same for every shell; the shell only carries the bytes.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/embedded_file.hpp"

namespace sorvik {

// Where the page lives. WebKitGTK serves it through a custom scheme;
// WebView2 through WebResourceRequested under a host name that never
// resolves, so nothing under it can reach the network.
inline constexpr std::string_view webkit_page_scheme = "app";
inline constexpr std::string_view webkit_page_origin = "app://sorvik/";
inline constexpr std::string_view webview2_page_origin = "https://sorvik.invalid/";
inline constexpr std::string_view page_start_file = "index.html";

// Scripts, styles and images come only from the page's own files; the
// command channel needs no connect-src source, so nothing may be fetched.
inline constexpr std::string_view page_security_policy =
    "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self'; connect-src 'none'";

// The page's first address under `origin`.
std::string page_start_uri(std::string_view origin);

// True when `uri` lies under `origin` (scheme and host compared without
// regard to case): the only addresses the window may show.
bool is_page_uri(std::string_view origin, std::string_view uri);

// The path of `uri` below `origin`, without query or fragment, or none when
// the URI lies elsewhere. For web views that hand over whole URIs.
std::optional<std::string_view> page_path(std::string_view origin, std::string_view uri);

// One page file, ready to send: every header the web view needs.
struct PageResource {
  std::string_view bytes;
  std::string_view content_type;
  std::string_view security_policy;
};

// The Content-Type sent for a page file, by its extension.
std::string_view page_content_type(std::string_view name);

// The file at `path`, the URL path as requested (percent-encoded, with or
// without its leading slash; empty means the start page), or none.
std::optional<PageResource> page_resource(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace sorvik

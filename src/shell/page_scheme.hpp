#pragma once
// The window page's files, served from memory to the web view under
// app://sorvik/ with their content types and the page's security policy.

#include <span>
#include <string_view>

#include "core/embedded_file.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvik {

inline constexpr const char* page_scheme = "app";
inline constexpr const char* page_start_uri = "app://sorvik/index.html";

// Scripts, styles and images come only from the page's own files; the
// command channel needs no connect-src source, so nothing may be fetched.
inline constexpr const char* page_security_policy =
    "default-src 'self'; style-src 'self'; script-src 'self'; img-src 'self'; connect-src 'none'";

// The Content-Type sent for a page file, by its extension.
std::string_view page_content_type(std::string_view name);

// Serves `files` on this context. They must outlive the context.
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files);

// True for addresses inside the page's own scheme, the only ones the window
// may show.
bool is_page_uri(std::string_view uri);

}  // namespace sorvik

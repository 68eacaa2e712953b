#pragma once
// WebKit's side of the window page's files: they are served from memory
// under app://sorvik/, as src/app/page_files.hpp gives them.

#include <span>

#include "core/embedded_file.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvik {

// Serves `files` on this context. They must outlive the context.
void register_page_scheme(WebKitWebContext* context, std::span<const EmbeddedFile> files);

}  // namespace sorvik

#pragma once
// WebKit's side of the window page's files: the WindowPage serves them from
// memory under app://sorvik/.

typedef struct _WebKitWebContext WebKitWebContext;

namespace sorvik {

class WindowPage;

// Serves the page's files on this context; `page` must outlive the context.
void register_page_files(WebKitWebContext* context, const WindowPage& page);

}  // namespace sorvik

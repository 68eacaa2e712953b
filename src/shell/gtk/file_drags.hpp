#pragma once
// File drags from other programs onto the web view, taken by the shell before
// WebKit sees them: the page gets no DOM drag or drop events for files, and
// the WindowPage gets the drag's enter, over, drop and leave.

typedef struct _WebKitWebView WebKitWebView;

namespace sorvik {

class WindowPage;

// Watches file drags over `view` for as long as it exists. Drags started
// inside the page itself, and drags without files, stay with WebKit. `page`
// must outlive the view; it is told on the event-loop thread.
void watch_file_drags(WebKitWebView* view, WindowPage& page);

}  // namespace sorvik

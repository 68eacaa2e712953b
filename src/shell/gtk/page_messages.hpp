#pragma once
// WebKit's side of the page's messages: bridge.js injected into every page
// of a content manager, and the messages it posts to the script message
// handler "sorvik" carried to the WindowPage and their replies back.

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace sorvik {

class WindowPage;

// `page` must outlive the content manager's pages. Runs on the event-loop thread.
void attach_page_messages(WebKitUserContentManager* manager, WindowPage& page);

}  // namespace sorvik

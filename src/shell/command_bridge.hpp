#pragma once
// WebKit's side of the page bridge: bridge.js injected into every page of a
// content manager, and the messages it posts to the script message handler
// "sorvik" carried to the PageBridge and back.

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace sorvik {

class PageBridge;

// `bridge` must outlive the content manager's pages. Runs on the event-loop thread.
void attach_page_bridge(WebKitUserContentManager* manager, PageBridge& bridge);

}  // namespace sorvik

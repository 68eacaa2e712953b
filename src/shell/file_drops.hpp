#pragma once
// File drags from other programs onto the web view, taken by the shell before
// WebKit sees them: the page gets no DOM drag or drop events for files, and
// the program gets the window events enter, over, drop and leave.

#include <functional>

#include "core/window_events.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace sorvik {

// Where the drags over the view are reported, as window events.
using ReportWindowEvent = std::function<void(const WindowEvent&)>;

// Watches file drags over `view` for as long as it exists. Drags started
// inside the page itself, and drags without files, stay with WebKit.
// `report` runs on the event-loop thread.
void watch_file_drops(WebKitWebView* view, ReportWindowEvent report);

}  // namespace sorvik

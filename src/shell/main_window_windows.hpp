#pragma once
// The window "main" on Windows: a top-level Win32 window holding the window
// page in WebView2.

#include <windows.h>

#include <span>

#include "core/embedded_file.hpp"
#include "platform/result.hpp"

namespace sorvik {

struct App;
class WindowsDesktop;

// Registers the window class. Fails only when the system refuses it.
Status register_main_window_class(HINSTANCE instance);

// Creates the window, its web view and the page in it, waiting (with the
// thread's messages flowing) until the web view is ready, then shows the
// window. A missing WebView2 runtime is first told to the user in a message
// box; every failure comes back as the text the start-up step fails with,
// and leaves no window. `app`, `desktop` and `page_files` outlive the window.
// Runs on the event-loop thread.
Status create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                          std::span<const EmbeddedFile> page_files);

}  // namespace sorvik

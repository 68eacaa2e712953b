#pragma once
// The Win32 shell: one window holding the window page in WebView2.
// wWinMain calls run_shell and nothing else.

#include <windows.h>

#include <span>

#include "core/embedded_file.hpp"

namespace sorvik {

// Runs the program: the single-instance guard, COM, the window class, the
// start-up step, which creates the window, and the message loop. Returns the
// exit status once the window has closed; a second copy hands its start to
// the first and returns 0 at once. `page_files` are shown in the window,
// "index.html" first. Runs on the main thread, after the error-log hook is
// installed.
int run_shell(HINSTANCE instance, std::span<const EmbeddedFile> page_files);

}  // namespace sorvik

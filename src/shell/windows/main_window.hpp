#pragma once
// The window "main" on Windows: a top-level Win32 window holding the window
// page in WebView2. The window is the shell's WindowHost. Its parts, each in
// a file named for its job:
//   main_window.cpp      creation, placement, the host's two calls
//   window_procedure.cpp the window class and its messages
//   webview2_setup.cpp   the environment, the controller and the view's handlers
//   page_resources.cpp   the page's files, and the only addresses it may show
//   page_messages.cpp    messages from the page: commands or file drags
//   file_drags.cpp       a drag message as the drag it stands for
// Everything here runs on the UI thread unless it says otherwise.

#include <WebView2.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/window_host.hpp"
#include "core/embedded_file.hpp"
#include "platform/result.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/windows/com_callback.hpp"
#include "shell/windows/webview2_loader.hpp"

namespace sorvik {

struct App;
class WindowsDesktop;

inline constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD window_extended_style = 0;

// Posted to the window with a heap std::function<void()> in lParam, which
// the window procedure runs and deletes: how other threads reach the UI thread.
inline constexpr UINT run_on_window_thread = WM_APP + 1;

struct MainWindow final : WindowHost {
  MainWindow(const App& app, WindowsDesktop& desktop, std::span<const EmbeddedFile> page_files,
             ComPointer<ICoreWebView2Environment> environment);

  // PostWebMessageAsJson: bridge.js gets the message as a parsed object.
  void post_to_page(std::string message) override;
  // A run_on_window_thread message; dropped when the window has gone.
  void run_on_ui_thread(std::function<void()> task) override;

  WindowsDesktop& desktop;
  WindowPage page;
  HWND window = nullptr;
  ComPointer<ICoreWebView2Environment> environment;
  ComPointer<ICoreWebView2Controller> controller;
  ComPointer<ICoreWebView2> view;
};

// main_window.cpp

// Creates the window, its web view and the page in it, waiting (with the
// thread's messages flowing) until the web view is ready, then shows the
// window. A missing WebView2 runtime is first told to the user in a message
// box; every failure comes back as the text the start-up step fails with,
// and leaves no window. `app`, `desktop` and `page_files` outlive the window.
Status create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                          std::span<const EmbeddedFile> page_files);
// The outer size of a window whose inner area is width × height DIP.
SIZE outer_size(int width, int height, UINT dpi);
// The web view fills the window's inner area.
void fit_web_view(MainWindow& main);
// The running copy's answer to a second start: the window comes back and
// takes the focus.
void bring_forward(MainWindow& main);

// window_procedure.cpp

// Registers the window class. Fails only when the system refuses it.
Status register_main_window_class(HINSTANCE instance);

// webview2_setup.cpp

// The user is told once, with a way to the download page; the error is
// what the start-up step fails with.
Error report_runtime_missing(const std::string& detail);
// Waits for the environment; a missing runtime is told to the user here.
Result<ComPointer<ICoreWebView2Environment>> create_environment(CreateEnvironment create);
// Waits for the controller of `main.window`.
Status create_controller(MainWindow& main);
// The view's settings and handlers, the bridge script, then the first page.
Status set_up_web_view(MainWindow& main);

// page_resources.cpp

// Answers one request under the page's host from the page's files; anything
// else there is a 404.
HRESULT serve_page_file(MainWindow& main, ICoreWebView2WebResourceRequestedEventArgs* args);
// Only the page's own address may be shown; every other navigation stops.
HRESULT keep_to_page(ICoreWebView2NavigationStartingEventArgs* args);

// page_messages.cpp

// Messages from the page's own origin only: a command call for the bridge,
// or a file drag. Anything that is not a string is not the page's bridge.
HRESULT receive_message(MainWindow& main, ICoreWebView2WebMessageReceivedEventArgs* args);

// file_drags.cpp

// A drag message of the page as the drag it stands for, or none when the
// message is something else.
std::optional<FileDragEvent> drag_event(const std::string& text, ICoreWebView2WebMessageReceivedEventArgs* args);

// A string a WebView2 call handed out, as UTF-8; the call's memory is freed.
inline std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string result = to_utf8(text);
  ::CoTaskMemFree(text);
  return result;
}

}  // namespace sorvik

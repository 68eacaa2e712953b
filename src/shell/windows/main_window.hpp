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
//   notifications.cpp    the notification-area icon and its balloons
// Everything here runs on the UI thread unless it says otherwise.

#include <WebView2.h>
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app/window_host.hpp"
#include "app/window_placement.hpp"
#include "core/embedded_file.hpp"
#include "platform/result.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/windows/com_callback.hpp"
#include "shell/windows/notifications.hpp"
#include "shell/windows/webview2_loader.hpp"

namespace sorvik {

struct App;
class WindowsDesktop;

inline constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD window_extended_style = 0;

// A nudge posted to the window: the UI thread runs the tasks queued for it.
// The message carries nothing, so a stray or late copy of it (from another
// program, or a dialog thread after the window has gone) only finds the
// queue empty.
inline constexpr UINT run_on_window_thread = WM_APP + 1;

struct MainWindow final : WindowHost {
  MainWindow(const App& app, WindowsDesktop& desktop, std::span<const EmbeddedFile> page_files,
             ComPointer<ICoreWebView2Environment> environment, std::function<void()> close_sequence);

  // PostWebMessageAsJson: bridge.js gets the message as a parsed object.
  void post_to_page(std::string message) override;
  // Queues `task` and nudges the window with run_on_window_thread. Any thread.
  void run_on_ui_thread(std::function<void()> task) override;
  // Runs the tasks queued so far, each once. UI thread.
  void run_queued_tasks();

  WindowsDesktop& desktop;
  WindowPage page;
  HWND window = nullptr;
  ComPointer<ICoreWebView2Environment> environment;
  ComPointer<ICoreWebView2Controller> controller;
  ComPointer<ICoreWebView2> view;
  // The program's close sequence, for a session that ends without the
  // event loop ending first.
  std::function<void()> close_sequence;
  // The loader's entry, kept to start the runtime again when its browser
  // process has gone.
  CreateEnvironment environment_entry = nullptr;
  // When the web view was last brought back from a failed runtime process:
  // only a few times a minute, never in a loop.
  std::deque<std::chrono::steady_clock::time_point> recoveries;
  // Notices of what phones send while the window is not active, told of
  // every activation. The watch goes before the icon it uses.
  ArrivalNotices* arrival_notices = nullptr;
  std::optional<WindowsNotices> notices;
  std::optional<ArrivalWatch> arrivals;

 private:
  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;
};

// main_window.cpp

// Creates the window, its web view and the page in it, waiting (with the
// thread's messages flowing) until the web view is ready, then shows the
// window. A missing WebView2 runtime is first told to the user in a message
// box; every failure comes back as the text the start-up step fails with,
// and leaves no window. `app`, `desktop` and `page_files` outlive the window.
// `close_sequence` runs when the user's session ends (log-off, shut-down,
// or the Restart Manager closing the program).
Result<void> create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                                std::span<const EmbeddedFile> page_files, std::function<void()> close_sequence);
// What the caption and borders add to the inner area at `dpi`.
ScreenSize frame_size(UINT dpi);
// The work area of the monitor the window is on (or the primary one).
ScreenRect work_area(HWND window);
// The web view fills the window's inner area.
void fit_web_view(MainWindow& main);
// The running copy's answer to a second start: the window comes back and
// takes the focus.
void bring_forward(MainWindow& main);

// window_procedure.cpp

// Registers the window class. Fails only when the system refuses it.
Result<void> register_main_window_class(HINSTANCE instance);

// webview2_setup.cpp

// The user is told once, with a way to the download page; the error is
// what the start-up step fails with.
Error report_runtime_missing(const std::string& detail);
// Any other failure to start the window: the user is told `reason` and where
// the error log is; `detail` is what the start-up step fails with.
Error report_start_failure(const std::string& reason, const std::string& detail);
// Waits for the environment; a failure is told to the user here.
Result<ComPointer<ICoreWebView2Environment>> create_environment(CreateEnvironment create);
// Waits for the controller of `main.window`.
Result<void> create_controller(MainWindow& main);
// The view's settings and handlers, the bridge script, then the first page.
Result<void> set_up_web_view(MainWindow& main);
// A runtime process has failed: a renderer's page is loaded again, a browser
// process that has gone gets a new environment and controller, after the
// event's handler has returned. Past a few times a minute the program says
// so and ends.
HRESULT recover_from_process_failure(MainWindow& main, ICoreWebView2ProcessFailedEventArgs* args);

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

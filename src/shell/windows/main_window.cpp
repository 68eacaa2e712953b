/*
 * Builds the program's window, places it, and carries calls between other threads and the page.
 * create_main_window runs in a fixed order: loader, environment, window, controller, web view,
 * then notices and the arrival watch. The window is shown last, so a failure on the way never
 * leaves a half-built window on the screen. The MainWindow is reached from messages through the
 * window's user data. Tasks queued from any thread wait in a locked queue until a posted message
 * makes the UI thread run them.
 */
#include "shell/windows/main_window.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/window_config.hpp"
#include "app/window_placement.hpp"
#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
#include "platform/system_error.hpp"
#include "shell/windows/desktop.hpp"

namespace sorvik {
namespace {

// 820 × 600 DIP inside, centred on the work area of the window's monitor,
// and no larger than that work area.
void place_window(HWND window) {
  const UINT dpi = ::GetDpiForWindow(window);
  // The DPI turns DIP into pixels: at 144 DPI, 820 × 600 DIP is 1230 × 900 pixels, and the frame
  // comes on top of that.
  const ScreenRect place = initial_window_place(work_area(window), dpi, frame_size(dpi));
  ::SetWindowPos(window, nullptr, place.left, place.top, place.width(), place.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

MainWindow::MainWindow(const App& app, WindowsDesktop& windows_desktop, std::span<const EmbeddedFile> page_files,
                       ComPointer<ICoreWebView2Environment> web_environment, std::function<void()> session_close)
    : desktop(windows_desktop),
      page(app, windows_desktop, page_files),
      environment(std::move(web_environment)),
      close_sequence(std::move(session_close)) {}

void MainWindow::post_to_page(std::string message) {
  // Without a view the message is dropped, not kept for later. The text must already be valid
  // JSON, as PostWebMessageAsJson refuses anything else.
  if (view) view->PostWebMessageAsJson(to_wide(message).c_str());
}

void MainWindow::run_on_ui_thread(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(tasks_lock_);
    // Queued before the nudge is posted, so the UI thread cannot handle the nudge and miss the
    // task.
    tasks_.push_back(std::move(task));
  }
  // A window that has gone takes no nudge; its tasks never run, as the
  // event loop has ended.
  ::PostMessageW(window, run_on_window_thread, 0, 0);
}

void MainWindow::run_queued_tasks() {
  std::deque<std::function<void()>> due;
  {
    const std::lock_guard<std::mutex> lock(tasks_lock_);
    // Takes the whole queue at once. If two tasks are queued before the first nudge is handled,
    // that nudge runs both in order and the second finds nothing.
    due.swap(tasks_);
  }
  // Outside the lock: a task may queue another, which its own nudge runs.
  for (auto& task : due) task();
}

ScreenSize frame_size(UINT dpi) {
  RECT rect{0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_extended_style, dpi);
  // Around an empty rectangle the edges are the frame itself, with left and top negative: -8, -31,
  // 8, 8 gives 16 by 39.
  return {rect.right - rect.left, rect.bottom - rect.top};
}

ScreenRect work_area(HWND window) {
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size is set first.
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  return {work.left, work.top, work.right, work.bottom};
}

void fit_web_view(MainWindow& main) {
  if (!main.controller) return;
  RECT bounds{};
  ::GetClientRect(main.window, &bounds);
  main.controller->put_Bounds(bounds);
}

void bring_forward(MainWindow& main) {
  // Only when minimised: SW_RESTORE would also shrink a maximised window to its normal size.
  if (::IsIconic(main.window)) ::ShowWindow(main.window, SW_RESTORE);
  ::SetForegroundWindow(main.window);
  if (main.controller) main.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Result<void> create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                                std::span<const EmbeddedFile> page_files, std::function<void()> close_sequence) {
  auto loader = load_webview2_loader();
  if (!loader) {
    // The loader ships beside the program: installing the runtime cannot
    // bring it back, so the user is told which file is missing, and where.
    const std::string problem = loader.error().code == ERROR_MOD_NOT_FOUND ? "is missing" : "could not be used";
    const std::string file = to_utf8(webview2_loader_path());
    return report_start_failure("The file " + file + " " + problem +
                                    ". Install Sorvik again, or keep every file of "
                                    "its zip together in one folder",
                                "The WebView2 loader " + problem + ": " + file + ": " + loader.error().text);
  }
  auto environment = create_environment(loader->create_environment);
  if (!environment) return environment.error();

  // Lives as long as the process: the window is the program's last thing.
  auto* main = new MainWindow(app, desktop, page_files, *environment, std::move(close_sequence));
  // become_the_only_copy looks for the running window by this same class name, so the two must
  // stay equal.
  const std::wstring class_name = to_wide(application_id);
  const std::wstring title = to_wide(window_title);
  main->window =
      ::CreateWindowExW(window_extended_style, class_name.c_str(), title.c_str(), window_style, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (main->window == nullptr) return last_system_error();
  main->environment_entry = loader->create_environment;
  ::SetWindowLongPtrW(main->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
  place_window(main->window);

  // Both steps need main->window, and the view is set up only once the controller is ready. A
  // failure of either ends in the one clean-up below, which clears the user data first so that
  // messages sent during destruction find no MainWindow.
  Result<void> ready = create_controller(*main);
  if (ready) ready = set_up_web_view(*main);
  if (!ready) {
    ::SetWindowLongPtrW(main->window, GWLP_USERDATA, 0);
    ::DestroyWindow(main->window);
    return ready;
  }
  main->arrival_notices = &app.shared->arrivals;
  main->notices.emplace(main->window, instance);
  // The watch is given the notices object by reference, so notices must be filled first.
  main->arrivals.emplace(*app.shared, *main, *main->notices);
  ::ShowWindow(main->window, SW_SHOWNORMAL);
  ::UpdateWindow(main->window);
  ::SetForegroundWindow(main->window);
  return {};
}

}  // namespace sorvik

#include "shell/windows/main_window.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/window_config.hpp"
#include "core/receive_folder.hpp"
#include "platform/system_error.hpp"
#include "shell/windows/desktop.hpp"

namespace sorvik {
namespace {

int scaled(int length, UINT dpi) { return ::MulDiv(length, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// 820 × 600 DIP inside, centred on the work area of the window's monitor.
void place_window(HWND window) {
  const UINT dpi = ::GetDpiForWindow(window);
  const SIZE size = outer_size(window_width, window_height, dpi);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int left = work.left + (work.right - work.left - size.cx) / 2;
  const int top = work.top + (work.bottom - work.top - size.cy) / 2;
  ::SetWindowPos(window, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

MainWindow::MainWindow(const App& app, WindowsDesktop& windows_desktop, std::span<const EmbeddedFile> page_files,
                       ComPointer<ICoreWebView2Environment> web_environment)
    : desktop(windows_desktop), page(app, windows_desktop, page_files), environment(std::move(web_environment)) {}

void MainWindow::post_to_page(std::string message) {
  if (view) view->PostWebMessageAsJson(to_wide(message).c_str());
}

void MainWindow::run_on_ui_thread(std::function<void()> task) {
  auto held = std::make_unique<std::function<void()>>(std::move(task));
  // A window that has gone takes nothing more; the task goes with it.
  if (::PostMessageW(window, run_on_window_thread, 0, reinterpret_cast<LPARAM>(held.get()))) held.release();
}

SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, window_style, FALSE, window_extended_style, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void fit_web_view(MainWindow& main) {
  if (!main.controller) return;
  RECT bounds{};
  ::GetClientRect(main.window, &bounds);
  main.controller->put_Bounds(bounds);
}

void bring_forward(MainWindow& main) {
  if (::IsIconic(main.window)) ::ShowWindow(main.window, SW_RESTORE);
  ::SetForegroundWindow(main.window);
  if (main.controller) main.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Status create_main_window(HINSTANCE instance, const App& app, WindowsDesktop& desktop,
                          std::span<const EmbeddedFile> page_files) {
  auto loader = load_webview2_loader();
  if (!loader) {
    if (loader.error().code == ERROR_MOD_NOT_FOUND)
      return report_runtime_missing("WebView2Loader.dll: " + loader.error().text);
    return Error{"The WebView2 loader could not be used: " + loader.error().text};
  }
  auto environment = create_environment(loader->create_environment);
  if (!environment) return environment.error();

  // Lives as long as the process: the window is the program's last thing.
  auto* main = new MainWindow(app, desktop, page_files, *environment);
  const std::wstring class_name = to_wide(application_id);
  const std::wstring title = to_wide(window_title);
  main->window =
      ::CreateWindowExW(window_extended_style, class_name.c_str(), title.c_str(), window_style, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (main->window == nullptr) return last_system_error();
  ::SetWindowLongPtrW(main->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
  place_window(main->window);

  Status ready = create_controller(*main);
  if (ready) ready = set_up_web_view(*main);
  if (!ready) {
    ::SetWindowLongPtrW(main->window, GWLP_USERDATA, 0);
    ::DestroyWindow(main->window);
    return ready;
  }
  ::ShowWindow(main->window, SW_SHOWNORMAL);
  ::UpdateWindow(main->window);
  ::SetForegroundWindow(main->window);
  return {};
}

}  // namespace sorvik

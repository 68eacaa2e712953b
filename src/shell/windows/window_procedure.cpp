// The window class of "main" and its messages: size limits and DPI, the web
// view kept to the window, a second start's hand-over, tasks from other
// threads, and the end of the event loop.

#include <memory>
#include <string>

#include "app/window_config.hpp"
#include "core/receive_folder.hpp"
#include "platform/system_error.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/windows/resource_ids.h"
#include "shell/windows/single_instance.hpp"

namespace sorvik {
namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* main = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE least = outer_size(window_min_width, window_min_height, ::GetDpiForWindow(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the same DIP size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (main != nullptr) fit_web_view(*main);
      return 0;
    case WM_MOVE:
      if (main != nullptr && main->controller) main->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (main != nullptr && main->controller) {
        main->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data == nullptr || data->dwData != second_start_tag) break;
      if (main != nullptr) {
        bring_forward(*main);
        // A start without files only brings the window forward; it must not
        // clear a folder warning the page shows.
        if (const auto files = handed_over_files(*data); !files.empty()) main->page.offer_files(files);
      }
      return TRUE;
    }
    case run_on_window_thread: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      if (main != nullptr && main->controller) main->controller->Close();
      // The last window has gone: the event loop ends.
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Status register_main_window_class(HINSTANCE instance) {
  static const std::wstring class_name = to_wide(application_id);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(SORVIK_ICON_ID));
  window_class.hIconSm = window_class.hIcon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = ::CreateSolidBrush(RGB(0x17, 0x17, 0x17));
  window_class.lpszClassName = class_name.c_str();
  if (::RegisterClassExW(&window_class) == 0) return last_system_error();
  return {};
}

}  // namespace sorvik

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
      // The least size gives way to a work area smaller than it.
      const UINT dpi = ::GetDpiForWindow(window);
      const ScreenSize least = least_window_size(work_area(window), dpi, frame_size(dpi));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {least.width, least.height};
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
      if (main == nullptr || !main->controller) return 0;
      // A minimised window's view is hidden, so the runtime stops painting
      // and lowers its priority; it comes back with the window.
      if (wparam == SIZE_MINIMIZED) {
        main->controller->put_IsVisible(FALSE);
        return 0;
      }
      main->controller->put_IsVisible(TRUE);
      fit_web_view(*main);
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
    case WM_ACTIVATE:
      if (main != nullptr && main->arrival_notices != nullptr) {
        main->arrival_notices->set_window_active(LOWORD(wparam) != WA_INACTIVE);
      }
      break;
    case WM_TIMER:
      if (main != nullptr && main->notices && main->notices->run_timer(wparam)) return 0;
      break;
    case notification_icon_message:
      if (main != nullptr && WindowsNotices::is_click(lparam)) bring_forward(*main);
      return 0;
    case run_on_window_thread:
      // The parameters are never read: anyone may post this message.
      if (main != nullptr) main->run_queued_tasks();
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing to ask the user: an upload cut off now is lost either way.
      return TRUE;
    case WM_ENDSESSION:
      // The process may end at any moment once this returns, without the
      // event loop ending: the close sequence runs here, so that kept
      // uploads take their part files with them.
      if (wparam != FALSE && main != nullptr && main->close_sequence) {
        main->arrivals.reset();
        if (main->notices) main->notices->remove_icon();
        main->close_sequence();
        // The Restart Manager closing the program expects it to end.
        if ((static_cast<DWORD>(lparam) & ENDSESSION_CLOSEAPP) != 0) ::DestroyWindow(window);
      }
      return 0;
    case WM_DESTROY:
      // The icon goes with the window; nothing is announced any more.
      if (main != nullptr) {
        main->arrivals.reset();
        main->notices.reset();
      }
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

Result<void> register_main_window_class(HINSTANCE instance) {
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

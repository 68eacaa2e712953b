/*
 * Shows notices as balloons on a notification-area icon and runs delayed tasks on window timers.
 * The first notice adds the icon and later ones only modify it. A delayed task is stored under its
 * timer's id until run_timer takes it out and runs it. Destruction removes the icon and kills the
 * pending timers, whose tasks then never run.
 */
#include "shell/windows/notifications.hpp"

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/window_config.hpp"
#include "platform/wide_text_windows.hpp"
#include "shell/windows/resource_ids.h"

namespace sorvik {
namespace {

// The one icon of the window in the notification area.
constexpr UINT icon_id = 1;

// The window and the id together name the icon to the system, so adding, changing and deleting it
// all start from this.
NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = icon_id;
  return data;
}

// Copies UTF-8 text into a fixed wide buffer, cut to fit with its terminator.
template <std::size_t Size>
void copy_text(wchar_t (&buffer)[Size], const std::string& text) {
  const std::wstring wide = to_wide(text);
  // One place is kept for the terminator: in a 64-unit buffer, a 70-unit text keeps its first 63.
  const std::size_t length = std::min(wide.size(), Size - 1);
  std::copy_n(wide.data(), length, buffer);
  buffer[length] = L'\0';
}

}  // namespace

WindowsNotices::WindowsNotices(HWND window, HINSTANCE instance)
    : window_(window), icon_(::LoadIconW(instance, MAKEINTRESOURCEW(SORVIK_ICON_ID))) {}

WindowsNotices::~WindowsNotices() {
  remove_icon();
  for (const auto& [id, task] : timers_) ::KillTimer(window_, id);
}

void WindowsNotices::show(const ArrivalNotice& notice) {
  NOTIFYICONDATAW data = icon_data(window_);
  if (!icon_shown_) {
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = notification_icon_message;
    data.hIcon = icon_;
    copy_text(data.szTip, product_name);
    // After a failed add this notice is lost, but icon_shown_ stays false, so the next notice
    // tries again.
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return;
    icon_shown_ = true;
    // Version 4: clicks arrive as NIN_SELECT and NIN_BALLOONUSERCLICK.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    // Starts afresh, so that nothing set for the add or the version call goes into the balloon
    // request.
    data = icon_data(window_);
  }
  data.uFlags = NIF_INFO;
  copy_text(data.szInfoTitle, notice.title);
  // A balloon without text is not shown at all.
  copy_text(data.szInfo, notice.body.empty() ? std::string(" ") : notice.body);
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = icon_;
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void WindowsNotices::call_later(std::chrono::milliseconds delay, std::function<void()> task) {
  const UINT_PTR id = next_timer_++;
  // With no callback given, the timer reports by WM_TIMER to the window. The task is stored only
  // if the timer was started.
  if (::SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr) == 0) return;
  timers_.emplace(id, std::move(task));
}

bool WindowsNotices::run_timer(UINT_PTR id) {
  const auto found = timers_.find(id);
  // Not a pending timer of this object, so the caller may treat the message as another's. A window
  // timer repeats until killed, hence the KillTimer below.
  if (found == timers_.end()) return false;
  ::KillTimer(window_, id);
  // Taken out first: the task may set the next timer.
  std::function<void()> task = std::move(found->second);
  timers_.erase(found);
  task();
  return true;
}

bool WindowsNotices::is_click(LPARAM lparam) {
  // Under version 4 the low word holds the event and the high word the icon's id.
  switch (LOWORD(lparam)) {
    case NIN_BALLOONUSERCLICK:
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return true;
    default:
      return false;
  }
}

void WindowsNotices::remove_icon() {
  if (!icon_shown_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  icon_shown_ = false;
}

}  // namespace sorvik

#pragma once
// Desktop notifications on Windows: an icon in the notification area with a
// balloon (Windows 10 and 11 show it as a toast). The icon appears with the
// first notice and goes when the window does, or when the session ends.
// Clicking the balloon or the icon brings the window forward. Everything
// here runs on the UI thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>

#include "app/arrival_watch.hpp"

namespace sorvik {

// The message the notification-area icon sends to the window.
inline constexpr UINT notification_icon_message = WM_APP + 2;

class WindowsNotices final : public NoticeShower {
 public:
  // `window` receives notification_icon_message and WM_TIMER; it must
  // outlive this.
  WindowsNotices(HWND window, HINSTANCE instance);
  ~WindowsNotices() override;
  WindowsNotices(const WindowsNotices&) = delete;
  WindowsNotices& operator=(const WindowsNotices&) = delete;

  void show(const ArrivalNotice& notice) override;
  // A one-shot window timer; its WM_TIMER goes to run_timer.
  void call_later(std::chrono::milliseconds delay, std::function<void()> task) override;

  // WM_TIMER for `id`: true when it was one of these timers, which then ran.
  bool run_timer(UINT_PTR id);
  // notification_icon_message: true when the user clicked the balloon or the icon.
  static bool is_click(LPARAM lparam);
  // Takes the icon out of the notification area; nothing when none is there.
  void remove_icon();

 private:
  HWND window_;
  HICON icon_;
  bool icon_shown_ = false;
  // Timer ids above those anything else in the window might use.
  UINT_PTR next_timer_ = 0x5000;
  std::map<UINT_PTR, std::function<void()>> timers_;
};

}  // namespace sorvik

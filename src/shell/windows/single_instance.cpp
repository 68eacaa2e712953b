#include "shell/windows/single_instance.hpp"

#include <string>

#include "core/receive_folder.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {
namespace {

// How long a second start waits for the running copy to take its hand-over.
constexpr UINT hand_over_timeout_ms = 500;

// The command line, a NUL, the working folder: the running copy ignores
// both, but they are what a second start has to say.
std::wstring hand_over_text() {
  std::wstring text = ::GetCommandLineW();
  text.push_back(L'\0');
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  if (length > 0) {
    std::wstring folder(length, L'\0');
    folder.resize(::GetCurrentDirectoryW(length, folder.data()));
    text += folder;
  }
  return text;
}

}  // namespace

bool become_the_only_copy() {
  // Local\ is this logon session, so other users run their own copies.
  const std::wstring name = L"Local\\" + to_wide(application_id);
  // Never closed: the guard lasts as long as the process.
  HANDLE guard = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (guard != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) return true;

  // A running copy whose window does not exist yet is not found, and so
  // ignores this start.
  const std::wstring window_class = to_wide(application_id);
  if (HWND running = ::FindWindowW(window_class.c_str(), nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(running, &process);
    // This start is what the user just did, so it may hand the foreground on.
    ::AllowSetForegroundWindow(process);
    const std::wstring text = hand_over_text();
    COPYDATASTRUCT data{second_start_tag, static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(text.data())};
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                          hand_over_timeout_ms, &ignored);
  }
  return false;
}

}  // namespace sorvik

#include "shell/windows/single_instance.hpp"

#include <shellapi.h>

#include <string>

#include "core/receive_folder.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {
namespace {

// How long a second start waits for the running copy to take its hand-over.
constexpr UINT hand_over_timeout_ms = 500;

std::wstring current_folder() {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring folder(length, L'\0');
  folder.resize(::GetCurrentDirectoryW(length, folder.data()));
  return folder;
}

// The command line, a NUL, the working folder: the running copy needs the
// folder to find the files that the command line names relative to it.
std::wstring hand_over_text() {
  std::wstring text = ::GetCommandLineW();
  text.push_back(L'\0');
  text += current_folder();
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

std::vector<std::filesystem::path> files_on_command_line(std::wstring_view command_line,
                                                         const std::filesystem::path& working_folder) {
  std::vector<std::filesystem::path> files;
  // CommandLineToArgvW reads an empty command line as this program's own
  // name, which the loop below skips anyway.
  const std::wstring text(command_line);
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(text.c_str(), &count);
  if (arguments == nullptr) return files;
  for (int index = 1; index < count; ++index) {
    // An absolute argument replaces the folder; a relative one is joined to
    // it. One that stays relative (no folder came with it) would be read
    // against this process's folder, so it becomes an empty path, which the
    // offering refuses and counts as skipped.
    const std::filesystem::path file = working_folder / std::filesystem::path(arguments[index]);
    files.push_back(file.is_absolute() ? file : std::filesystem::path());
  }
  ::LocalFree(arguments);
  return files;
}

std::vector<std::filesystem::path> files_this_copy_was_given() {
  return files_on_command_line(::GetCommandLineW(), current_folder());
}

std::vector<std::filesystem::path> handed_over_files(const COPYDATASTRUCT& data) {
  if (data.dwData != second_start_tag || data.lpData == nullptr || data.cbData % sizeof(wchar_t) != 0) return {};
  const std::wstring_view text(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t));
  const std::size_t end_of_command_line = text.find(L'\0');
  if (end_of_command_line == std::wstring_view::npos) return {};
  // Without a working folder only absolute arguments can name a file.
  std::wstring_view folder = text.substr(end_of_command_line + 1);
  folder = folder.substr(0, folder.find(L'\0'));
  return files_on_command_line(text.substr(0, end_of_command_line), std::filesystem::path(folder));
}

}  // namespace sorvik

/*
 * Looks up the system's message for an error number, trims and converts it to UTF-8, and stores it
 * with the number in an Error.
 */
#include <windows.h>

#include <string_view>

#include "platform/system_error.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {

std::string system_error_text(int code) {
  wchar_t* message = nullptr;
  // FormatMessageW allocates the buffer itself and writes its address through the fifth argument,
  // hence the cast of a pointer to a pointer. No insert arguments are passed, so placeholders such
  // as %1 must stay unexpanded.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring_view text;
  if (length > 0 && message != nullptr) text = std::wstring_view(message, length);
  // System messages end with a line break.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // Copied out before LocalFree, because the view points into the system's buffer.
  std::string result = text.empty() ? "Unknown error" : to_utf8(text);
  if (message != nullptr) ::LocalFree(message);
  return result + " (os error " + std::to_string(code) + ")";
}

Error system_error(int code) { return Error{system_error_text(code), code}; }

// Winsock's WSAGetLastError reads the same per-thread value.
Error last_system_error() { return system_error(static_cast<int>(::GetLastError())); }

}  // namespace sorvik

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/extended_path_windows.hpp"
#include "platform/path_encoding.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {

// The result is empty for empty text, for text longer than an int can count and for a failed
// conversion alike.
std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Without an output buffer the call only counts UTF-16 units. The explicit length keeps a
  // terminator out of the count, and with flags 0 invalid UTF-8 becomes U+FFFD instead of an
  // error.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

// The path's own conversions from narrow text use the ANSI code page (and may
// throw), so the program's UTF-8 goes through these instead.
std::string path_to_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

// For example, "C:/a/./b/../c" keeps the root "C:\", pushes a and b, drops b at "..", pushes c and
// gives "\\?\C:\a\c".
std::wstring extended_path(const std::filesystem::path& path) {
  constexpr std::wstring_view extended_prefix = L"\\\\?\\";
  constexpr std::wstring_view device_prefix = L"\\\\.\\";
  constexpr std::wstring_view network_prefix = L"\\\\";
  std::wstring text = path.native();
  std::ranges::replace(text, L'/', L'\\');
  if (text.starts_with(extended_prefix) || text.starts_with(device_prefix)) return text;
  // The root is kept whole: "C:\" or "\\server\share\". Worked out here, as
  // the library's own path parts do not see a network share as a root.
  std::wstring result(extended_prefix);
  std::size_t rest = 0;
  const bool drive = text.size() >= 3 && text[1] == L':' && text[2] == L'\\' &&
                     ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
  if (drive) {
    result += text.substr(0, 3);
    rest = 3;
  } else if (text.starts_with(network_prefix)) {
    // In "\\server\share\a" the two searches stop at 8 and 14, so "server\share\" follows "UNC\"
    // and the names start at 15. Without a backslash after the share the text goes back with only
    // its slashes changed.
    const std::size_t server_end = text.find(L'\\', network_prefix.size());
    const std::size_t share_end = server_end == std::wstring::npos ? server_end : text.find(L'\\', server_end + 1);
    if (share_end == std::wstring::npos) return text;
    result += L"UNC\\";
    result += text.substr(network_prefix.size(), share_end + 1 - network_prefix.size());
    rest = share_end + 1;
  } else {
    return text;  // relative: only the system knows what it is relative to
  }
  // These views point into text, which must stay unchanged until the result is joined.
  std::vector<std::wstring_view> names;
  const std::wstring_view remaining = std::wstring_view(text).substr(rest);
  // The last name ends at the size, which puts start one past it and ends the loop. Doubled and
  // trailing backslashes give empty names, which are skipped.
  for (std::size_t start = 0; start <= remaining.size();) {
    const std::size_t end = std::min(remaining.find(L'\\', start), remaining.size());
    const std::wstring_view name = remaining.substr(start, end - start);
    if (name == L"..") {
      // At the root ".." has nothing to remove, so "C:\..\a" becomes "C:\a" under the prefix.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) result += L'\\';
    result += names[index];
  }
  return result;
}

}  // namespace sorvik

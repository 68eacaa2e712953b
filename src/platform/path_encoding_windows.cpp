#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/extended_path_windows.hpp"
#include "platform/path_encoding.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {

std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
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

std::wstring extended_path(const std::filesystem::path& path) {
  constexpr std::wstring_view extended_prefix = L"\\\\?\\";
  constexpr std::wstring_view device_prefix = L"\\\\.\\";
  constexpr std::wstring_view network_prefix = L"\\\\";
  std::wstring text = path.native();
  std::ranges::replace(text, L'/', L'\\');
  if (text.starts_with(extended_prefix) || text.starts_with(device_prefix) || !path.is_absolute()) return text;
  text = path.lexically_normal().native();
  std::ranges::replace(text, L'/', L'\\');
  if (text.starts_with(network_prefix))
    return std::wstring(extended_prefix) + L"UNC\\" + text.substr(network_prefix.size());
  return std::wstring(extended_prefix) + text;
}

}  // namespace sorvik

#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {
namespace {

// Others may read, write, rename and delete a file while it is open here,
// as they may on Linux.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One ReadFile or WriteFile moves at most this many bytes.
constexpr std::size_t largest_transfer = 1U << 30;

HANDLE native(const OpenFile& file) { return reinterpret_cast<HANDLE>(file.handle()); }

// A FILETIME counts 100-nanosecond ticks since 1601.
std::int64_t unix_seconds(FILETIME time) {
  constexpr std::int64_t ticks_per_second = 10'000'000;
  constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return ticks / ticks_per_second - seconds_from_1601_to_1970;
}

}  // namespace

Result<OpenFile> open_for_reading(const std::filesystem::path& path) {
  // Backup semantics let a folder open too, so the caller sees it is not a
  // regular file instead of a refusal.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  return OpenFile(reinterpret_cast<NativeHandle>(handle));
}

Result<FileMetadata> file_metadata(const OpenFile& file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(native(file)) != FILE_TYPE_DISK) return FileMetadata{0, false};
  if (!::GetFileInformationByHandle(native(file), &information)) return last_system_error();
  const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  const bool is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileMetadata{size, !is_folder, unix_seconds(information.ftLastWriteTime)};
}

Result<OpenFile> create_new_file(const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  return OpenFile(reinterpret_cast<NativeHandle>(handle));
}

Result<OpenFile> open_for_writing_from(const std::filesystem::path& path, std::uint64_t length) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  OpenFile file(reinterpret_cast<NativeHandle>(handle));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return last_system_error();
  // A file shorter than expected lost bytes: never fill the gap with zeros.
  if (static_cast<std::uint64_t>(size.QuadPart) < length) {
    return Error{"the file is shorter than expected", ERROR_INVALID_PARAMETER};
  }
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return last_system_error();
  return file;
}

Result<std::size_t> read_some(const OpenFile& file, std::span<char> buffer) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), largest_transfer));
  if (!::ReadFile(native(file), buffer.data(), wanted, &got, nullptr)) {
    // A pipe whose writer left has simply ended.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_system_error();
  }
  return static_cast<std::size_t>(got);
}

Status write_all(const OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
    if (!::WriteFile(native(file), bytes.data(), count, &written, nullptr)) return last_system_error();
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace sorvik

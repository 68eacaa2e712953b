#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/extended_path_windows.hpp"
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
constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t seconds_from_1601_to_1970 = 11'644'473'600;
constexpr std::int64_t nanoseconds_per_tick = 100;

std::int64_t ticks(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

std::int64_t unix_seconds(FILETIME time) { return ticks(time) / ticks_per_second - seconds_from_1601_to_1970; }

std::int64_t unix_nanoseconds(LARGE_INTEGER time) {
  return (time.QuadPart - seconds_from_1601_to_1970 * ticks_per_second) * nanoseconds_per_tick;
}

}  // namespace

Result<OpenFile> open_for_reading(const std::filesystem::path& path) {
  // Backup semantics let a folder open too, so the caller sees it is not a
  // regular file instead of a refusal.
  const HANDLE handle = ::CreateFileW(extended_path(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  return OpenFile(reinterpret_cast<NativeHandle>(handle));
}

Result<FileMetadata> file_metadata(const OpenFile& file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(native(file)) != FILE_TYPE_DISK) return FileMetadata{};
  if (!::GetFileInformationByHandle(native(file), &information)) return last_system_error();
  // The change time (metadata included) is only in the basic information.
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandleEx(native(file), FileBasicInfo, &times, sizeof times)) return last_system_error();
  const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  const bool is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::uint64_t index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return FileMetadata{size, !is_folder, unix_seconds(information.ftLastWriteTime),
                      FileVersion{information.dwVolumeSerialNumber, index, size, unix_nanoseconds(times.LastWriteTime),
                                  unix_nanoseconds(times.ChangeTime)}};
}

Result<OpenFile> create_new_file(const std::filesystem::path& path) {
  const HANDLE handle = ::CreateFileW(extended_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  return OpenFile(reinterpret_cast<NativeHandle>(handle));
}

Result<void> write_from(const OpenFile& file, std::uint64_t length) {
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(native(file), offset, nullptr, FILE_BEGIN) || !::SetEndOfFile(native(file))) {
    return last_system_error();
  }
  return {};
}

Result<NameHolds> what_name_holds(const std::filesystem::path& path, const OpenFile& file) {
  // Only attributes are read, and a reparse point (a link or junction) is
  // opened itself, never what it leads to.
  const HANDLE named = ::CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameHolds::nothing;
    return system_error(static_cast<int>(error));
  }
  BY_HANDLE_FILE_INFORMATION name_information{};
  const bool read = ::GetFileInformationByHandle(named, &name_information) != 0;
  const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
  const bool is_disk_file = ::GetFileType(named) == FILE_TYPE_DISK;
  ::CloseHandle(named);
  if (!read) return system_error(static_cast<int>(error));
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(native(file), &held)) return last_system_error();
  // A deleted file keeps its name until its last handle is closed, this one
  // included: the name is as good as gone.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(native(file), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending) {
    return NameHolds::nothing;
  }
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // One link only: a second name elsewhere would let someone else change
  // or read the file after it was saved.
  const bool same = is_disk_file && (name_information.dwFileAttributes & not_plain) == 0 &&
                    name_information.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                    name_information.nFileIndexHigh == held.nFileIndexHigh &&
                    name_information.nFileIndexLow == held.nFileIndexLow && name_information.nNumberOfLinks == 1;
  return same ? NameHolds::this_file : NameHolds::other;
}

Result<void> move_open_file(const OpenFile&, const std::filesystem::path& from, const OpenFolder& folder,
                            const std::filesystem::path& name) {
  // Every folder on the way to the target is held, so its path still leads
  // to the folder checked. Without MOVEFILE_REPLACE_EXISTING the move fails
  // on a taken name; write through returns only once the move is on the disk.
  if (!::MoveFileExW(extended_path(from).c_str(), extended_path(folder.path() / name).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

Result<void> delete_open_file(const OpenFile&, const std::filesystem::path& path) {
  // The file is open with FILE_SHARE_DELETE, so its name may go while it is.
  if (!::DeleteFileW(extended_path(path).c_str())) return last_system_error();
  return {};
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

Result<void> write_all(const OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
    if (!::WriteFile(native(file), bytes.data(), count, &written, nullptr)) return last_system_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // On a handle opened for synchronous use the offset in OVERLAPPED
    // places this write alone; the call still waits for it.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min(bytes.size(), largest_transfer));
    if (!::WriteFile(native(file), bytes.data(), count, &written, &at)) return last_system_error();
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

}  // namespace sorvik

#include <windows.h>

#include "platform/extended_path_windows.hpp"
#include "platform/flush.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

// Windows has no call to start writing a range early; the final flush
// writes everything.
void start_write_back(const OpenFile&, std::uint64_t, std::uint64_t) {}

Result<void> flush_data(const OpenFile& file) {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle()))) return last_system_error();
  return {};
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  // NTFS journals its names, so a created or moved name survives a power cut
  // once the journal is written; flushing the folder's handle writes it.
  // File systems that cannot flush a folder (FAT, some network shares, Wine)
  // refuse the call, and their names are as safe as they get.
  const HANDLE handle = ::CreateFileW(extended_path(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  const bool flushed = ::FlushFileBuffers(handle) != 0;
  const DWORD error = flushed ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (flushed || error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER) {
    return {};
  }
  return system_error(static_cast<int>(error));
}

}  // namespace sorvik

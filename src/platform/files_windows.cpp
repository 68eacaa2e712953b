#include <windows.h>

#include <atomic>
#include <string>

#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace fs = std::filesystem;

namespace sorvik {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OpenFile open_file(const fs::path& path, DWORD access, DWORD disposition) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return OpenFile(reinterpret_cast<NativeHandle>(handle));
}

}  // namespace

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  // A name of this process's own beside the file: the move then stays on one
  // volume, where it replaces the old file in one step. A leftover of an
  // earlier process with the same number is stepped over.
  static std::atomic<unsigned> next_number{0};
  constexpr int name_attempts = 100;
  fs::path temporary;
  OpenFile file;
  for (int attempt = 0; attempt < name_attempts && !file.is_open(); ++attempt) {
    temporary = path;
    temporary += "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_number++) + ".tmp";
    file = open_file(temporary, GENERIC_WRITE, CREATE_NEW);
    if (!file.is_open() && ::GetLastError() != ERROR_FILE_EXISTS) return last_system_error();
  }
  if (!file.is_open()) return last_system_error();

  Status written = write_all(file, bytes);
  if (written && !::FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle()))) written = last_system_error();
  if (Status closed = file.close(); written && !closed) written = closed;
  if (written && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = last_system_error();
  }
  if (!written) ::DeleteFileW(temporary.c_str());
  return written;
}

Status create_folders(const fs::path& path) {
  // Every missing folder from the top down; one that exists already is fine,
  // anything else under that name is not.
  fs::path folder;
  for (const fs::path& part : path) {
    folder /= part;
    if (!folder.has_relative_path()) continue;  // the drive or root alone
    if (::CreateDirectoryW(folder.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return system_error(static_cast<int>(error));
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return system_error(static_cast<int>(error));
    }
  }
  return {};
}

}  // namespace sorvik

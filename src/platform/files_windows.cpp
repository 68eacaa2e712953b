#include <windows.h>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace fs = std::filesystem;

namespace sorvik {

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

Result<fs::path> create_folders_beneath(const fs::path& base, const std::vector<fs::path>& components) {
  if (const Status created = create_folders(base); !created) return created.error();
  // A junction or a symbolic link is a reparse point: under a component's
  // name it is refused, never entered.
  fs::path path = base;
  for (const fs::path& component : components) {
    path /= component;
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return system_error(static_cast<int>(::GetLastError()));
    }
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return system_error(static_cast<int>(::GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return system_error(ERROR_DIRECTORY);
    }
  }
  return path;
}

}  // namespace sorvik

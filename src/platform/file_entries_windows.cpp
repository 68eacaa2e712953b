/*
 * Looks up, renames and deletes folder entries through the Windows API, turning each path into its
 * extended form first so that long full paths work too.
 */
#include <windows.h>

#include "platform/extended_path_windows.hpp"
#include "platform/file_entries.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

bool entry_exists(const std::filesystem::path& path) {
  // The attributes are those of a link itself, so a link whose target is gone still counts as
  // taken.
  return ::GetFileAttributesW(extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name; write
  // through returns only once the move is on the disk.
  if (!::MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return last_system_error();
  return {};
}

bool is_name_taken(const Error& error) { return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS; }

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
  // and a delete.
  if (!::MoveFileExW(extended_path(from).c_str(), extended_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

Result<void> delete_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(extended_path(path).c_str())) return last_system_error();
  return {};
}

}  // namespace sorvik

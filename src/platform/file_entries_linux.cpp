#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_entries.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

bool entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_system_error();
  // The file system cannot rename without replacing: a hard link fails on a
  // taken name just the same, and the old name goes afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) return last_system_error();
  if (::unlink(from.c_str()) != 0) {
    const Error error = last_system_error();
    ::unlink(to.c_str());
    return error;
  }
  return {};
}

bool is_name_taken(const Error& error) { return error.code == EEXIST; }

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_system_error();
  return {};
}

Result<void> delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_system_error();
  return {};
}

}  // namespace sorvik

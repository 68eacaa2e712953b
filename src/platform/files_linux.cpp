#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error.value());
  return {};
}

Result<std::filesystem::path> create_folders_beneath(const std::filesystem::path& base,
                                                     const std::vector<std::filesystem::path>& components) {
  if (const Status created = create_folders(base); !created) return created.error();
  // Each step goes through the handle of the folder before it, and a link in
  // the last place of a path opened with O_NOFOLLOW fails, so no name that
  // was swapped for a link on the way is ever followed.
  FileDescriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return last_system_error();
  std::filesystem::path path = base;
  for (const std::filesystem::path& component : components) {
    if (::mkdirat(folder.handle(), component.c_str(), 0777) != 0 && errno != EEXIST) return last_system_error();
    FileDescriptor next(::openat(folder.handle(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.is_open()) return last_system_error();
    folder = std::move(next);
    path /= component;
  }
  return path;
}

}  // namespace sorvik

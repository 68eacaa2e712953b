#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<OpenFile> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a path that has become a pipe from blocking the open;
  // it changes nothing for regular files.
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (handle < 0) return last_system_error();
  return OpenFile(handle);
}

Result<FileMetadata> file_metadata(const OpenFile& file) {
  struct stat status {};
  if (::fstat(file.handle(), &status) != 0) return last_system_error();
  return FileMetadata{static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec)};
}

Result<OpenFile> create_new_file(const std::filesystem::path& path) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (handle < 0) return last_system_error();
  return OpenFile(handle);
}

Result<OpenFile> open_for_writing_from(const std::filesystem::path& path, std::uint64_t length) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (handle < 0) return last_system_error();
  OpenFile file(handle);
  const auto offset = static_cast<off_t>(length);
  struct stat status {};
  if (::fstat(handle, &status) != 0) return last_system_error();
  // A file shorter than expected lost bytes: never fill the gap with zeros.
  if (status.st_size < offset) return Error{"the file is shorter than expected", EINVAL};
  if (::ftruncate(handle, offset) != 0 || ::lseek(handle, offset, SEEK_SET) < 0) return last_system_error();
  return file;
}

Result<std::size_t> read_some(const OpenFile& file, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(file.handle(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_system_error();
  }
}

Status write_all(const OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.handle(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace sorvik

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // A name of this process's own beside the file: the rename then stays on one
  // file system, where it replaces the old file in one step. A leftover of an
  // earlier process with the same number is stepped over.
  static std::atomic<unsigned> next_number{0};
  constexpr int name_attempts = 100;
  std::filesystem::path temporary;
  OpenFile file;
  for (int attempt = 0; attempt < name_attempts && !file.is_open(); ++attempt) {
    temporary = path;
    temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(next_number++) + ".tmp";
    file = OpenFile(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.is_open() && errno != EEXIST) return last_system_error();
  }
  if (!file.is_open()) return last_system_error();

  Status written = write_all(file, bytes);
  if (written && ::fsync(file.handle()) != 0) written = last_system_error();
  if (Status closed = file.close(); written && !closed) written = closed;
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0) written = last_system_error();
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error.value());
  return {};
}

}  // namespace sorvik

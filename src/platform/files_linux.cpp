#include <fcntl.h>

#include <system_error>

#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return last_system_error();
  std::string content;
  char buffer[4096];
  for (;;) {
    const Result<std::size_t> got = read_some(file, buffer);
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const OpenFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.is_open()) return last_system_error();
  return write_all(file, bytes);
}

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error.value());
  return {};
}

}  // namespace sorvik

#include <fcntl.h>
#include <unistd.h>

#include "platform/append_file.hpp"
#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_APPEND moves to the end and writes in one step, so records of
  // concurrent writers never overlap.
  OwnedHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.is_open()) return last_system_error();
  const ssize_t written = ::write(file.handle(), bytes.data(), bytes.size());
  if (written < 0) return last_system_error();
  if (static_cast<std::size_t>(written) != bytes.size()) return Error{"The record was written only in part"};
  return file.close();
}

}  // namespace sorvik

#include <system_error>

#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Status create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return system_error(error.value());
  return {};
}

}  // namespace sorvik

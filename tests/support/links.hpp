#pragma once
// Test support: symbolic links where the system lets this process make them
// (Wine cannot; Windows needs a privilege or developer mode).

#include <filesystem>
#include <system_error>

namespace sorvik::testing {

// Makes `link` point at `target`; false where links cannot be made.
inline bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool to_folder = false) {
  std::error_code error;
  if (to_folder) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  return !error;
}

}  // namespace sorvik::testing

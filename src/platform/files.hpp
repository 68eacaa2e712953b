#pragma once
// Small whole-file operations with the system's error numbers kept, so the
// window can show "{message} (os error {code})".

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace sorvik {

// Reads a small file whole, as bytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file or replaces all of its content with `bytes`.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

}  // namespace sorvik

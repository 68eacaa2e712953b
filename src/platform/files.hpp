#pragma once
// Small whole-file operations with the system's error numbers kept, so the
// window can show "{message} (os error {code})".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace sorvik {

// Reads a small file whole, as bytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Gives the file `bytes` as its whole content, all at once: they go to a new
// file in the same folder, flushed to the disk and then renamed over the old
// one, so a failure on the way (a full disk) leaves the old content whole.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

// Creates `base` as create_folders does, then each of `components` (single
// names, no separators) inside the one before: existing folders are reused,
// but a symbolic link, junction or file under a component's name is refused
// and never followed, so the result always lies inside `base`. Returns base
// joined with the components.
Result<std::filesystem::path> create_folders_beneath(const std::filesystem::path& base,
                                                     const std::vector<std::filesystem::path>& components);

}  // namespace sorvik

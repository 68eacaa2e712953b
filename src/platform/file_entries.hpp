#pragma once
// Names in a folder: whether one is taken, moving a file to a name (with or
// without replacing what is there), and deleting a file from the disk.

#include <filesystem>

#include "platform/result.hpp"

namespace sorvik {

// True when the folder holds anything (file, folder, link) under this path.
// A path whose status cannot be read counts as free.
bool entry_exists(const std::filesystem::path& path);

// Renames `from` to `to` within one file system, failing instead of
// replacing anything that already has the name `to`.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when a rename failed only because the target name was taken.
bool is_name_taken(const Error& error);

// Renames `from` to `to` within one file system, replacing a file that has
// the name `to` in one step: a reader sees the old file or the new, never none.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file from the disk.
Result<void> delete_file(const std::filesystem::path& path);

}  // namespace sorvik

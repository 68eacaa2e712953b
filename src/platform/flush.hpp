#pragma once
// Getting written data onto the disk: an answer that says "saved" must still
// be true after a power cut.

#include <cstdint>
#include <filesystem>

#include "platform/open_file.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Starts writing the range [offset, offset + length) of the file to the disk
// without waiting for it, and waits until the range of the same length just
// before it has been written. Called after each range of a long write, it
// keeps at most about two ranges unwritten, so the final flush_data is short.
// Only a hint: a failed write-back shows in flush_data.
void start_write_back(const OpenFile& file, std::uint64_t offset, std::uint64_t length);

// Waits until the file's data (and the size that reads it back) is on the disk.
Result<void> flush_data(const OpenFile& file);

// Waits until the folder's names (a file just created or moved into it) are on the disk.
Result<void> flush_folder(const std::filesystem::path& folder);

}  // namespace sorvik

#pragma once
// Appending one record to a log file that other threads and processes may
// append to at the same time.

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace sorvik {

// Appends `bytes` to the end of the file in one write, creating the file when
// it is missing and never truncating it. Two appends, from any threads or
// processes, never overwrite each other. Takes no lock.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sorvik

#pragma once

#include <cstdint>

namespace sorvik {

// This program's process id; it makes part-file names unique between runs.
std::uint64_t process_id();

}  // namespace sorvik

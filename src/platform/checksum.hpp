#pragma once
// CRC-32 (the checksum of zip entries) from the fastest well-kept library
// each system's build has: the archive of the offered files is checked byte
// by byte while it is sent, so this sits on the download's hot path.

#include <cstdint>
#include <span>

namespace sorvik {

// The CRC-32 of `bytes` continued from `crc`, the CRC of what came before
// them (0 before the first byte).
std::uint32_t update_crc32(std::uint32_t crc, std::span<const char> bytes);

}  // namespace sorvik

#include <zlib.h>

#include "platform/checksum.hpp"

namespace sorvik {

// zlib is the CRC library the Windows cross build has.
std::uint32_t update_crc32(std::uint32_t crc, std::span<const char> bytes) {
  return static_cast<std::uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace sorvik

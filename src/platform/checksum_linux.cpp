#include <libdeflate.h>

#include "platform/checksum.hpp"

namespace sorvik {

// libdeflate folds with carry-less multiplication where the processor has
// it: well over twice the speed of zlib's table-driven CRC.
std::uint32_t update_crc32(std::uint32_t crc, std::span<const char> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace sorvik

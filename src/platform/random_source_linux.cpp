/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes than asked or be
 * interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random_source.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // With flags 0 this blocks only until the system's generator is first seeded.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace sorvik

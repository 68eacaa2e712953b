/*
 * Reports the current process id through getpid, which cannot fail.
 */
#include <unistd.h>

#include "platform/process.hpp"

namespace sorvik {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace sorvik

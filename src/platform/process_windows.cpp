/*
 * Widens the 32-bit id from GetCurrentProcessId, which cannot fail.
 */
#include <windows.h>

#include "platform/process.hpp"

namespace sorvik {

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

}  // namespace sorvik

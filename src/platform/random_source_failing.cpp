// Test-only backend, chosen by the CMake option SORVIK_TEST_FAILING_RANDOM:
// a random source that always fails, so start-up failure can be shown for real.
#include <cerrno>

#include "platform/random_source.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> fill_random(std::span<std::uint8_t>) { return system_error(EIO); }

}  // namespace sorvik

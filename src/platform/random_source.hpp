#pragma once

#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace sorvik {

// Fills the bytes from the system's cryptographic random source.
Result<void> fill_random(std::span<std::uint8_t> bytes);

}  // namespace sorvik

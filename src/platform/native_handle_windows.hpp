#pragma once
// What the system hands out for an open file or socket: a HANDLE or a SOCKET,
// both pointer-sized. The value with every bit set is INVALID_HANDLE_VALUE
// and INVALID_SOCKET alike.

#include <cstdint>

namespace sorvik {

using NativeHandle = std::uintptr_t;
inline constexpr NativeHandle no_handle = ~NativeHandle{0};

}  // namespace sorvik

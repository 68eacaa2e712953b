#pragma once
// What the system hands out for an open file or socket: a file descriptor.

namespace sorvik {

using NativeHandle = int;
inline constexpr NativeHandle no_handle = -1;

}  // namespace sorvik

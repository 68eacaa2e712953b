#pragma once
// Sending part of an open file on a connection without copying it through
// the program.

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/open_file.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"

namespace sorvik {

// Sends up to `count` bytes from the file's current position and advances
// it: as many as the connection takes now, after waiting at most `wait` for
// it to take any. Returns how many were sent (0 at end of file), or none when
// the system cannot send this file directly: the caller then copies through
// a buffer. A wait that runs out is an error, so a peer that stops reading is
// noticed after `wait` whatever `count` is. Interrupted calls are retried.
Result<std::optional<std::size_t>> send_file_chunk(const Socket& to, const OpenFile& from, std::size_t count,
                                                   std::chrono::milliseconds wait);

}  // namespace sorvik

#pragma once
// Test support for what each system does its own way: file kinds only some
// folders hold, counting threads, and sockets set up before connecting.

#include <cstddef>
#include <filesystem>

#include "platform/socket.hpp"

namespace sorvik::testing {

// Makes a named pipe (FIFO) at `path`; false where folders cannot hold one.
bool make_named_pipe(const std::filesystem::path& path);

// The threads this process has now.
std::size_t thread_count();

// A connection to address:port whose receive buffer is `bytes` before it
// connects, so it fills at once when the program stops reading.
Socket connect_with_receive_buffer(Ipv4 address, std::uint16_t port, int bytes);

}  // namespace sorvik::testing

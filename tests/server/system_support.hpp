#pragma once
// Test support for what each system does its own way: file kinds only some
// folders hold, a private small disk, counting threads, and sockets set up
// before connecting.

#include <cstddef>
#include <filesystem>

#include "platform/socket.hpp"

namespace sorvik::testing {

// Makes a named pipe (FIFO) at `path`; false where folders cannot hold one.
bool make_named_pipe(const std::filesystem::path& path);

// Moves this process into a mount namespace of its own and mounts a small
// file system at the existing folder `folder`, seen by nothing outside and
// gone with the process. Needs root and a process without other threads
// yet; false where it cannot be done.
bool mount_private_disk(const std::filesystem::path& folder);

// Takes the private disk away again, before its folder is deleted.
void unmount_private_disk(const std::filesystem::path& folder);

// Remounts the private disk at `folder` read-only or writable again; the
// system's error number, 0 when it was done.
int remount_private_disk(const std::filesystem::path& folder, bool read_only);

// Lays a read-only view of `folder` over the folder itself (a bind mount),
// or takes it away again, inside the private mount namespace that
// mount_private_disk made; the system's error number, 0 when it was done.
int lay_read_only_view(const std::filesystem::path& folder);
int remove_read_only_view(const std::filesystem::path& folder);

// The threads this process has now.
std::size_t thread_count();

// A connection to address:port whose receive buffer is `bytes` before it
// connects, so it fills at once when the program stops reading.
Socket connect_with_receive_buffer(Ipv4 address, std::uint16_t port, int bytes);

// A connection to address:port from the local address `source` (another
// loopback address, say); a closed socket when the system refuses that
// address or the connection.
Socket connect_from(Ipv4 source, Ipv4 address, std::uint16_t port);

}  // namespace sorvik::testing

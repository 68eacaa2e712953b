#pragma once
// Test support for what each system does its own way: file kinds only some
// folders hold, a private small disk, counting threads, and sockets set up
// before connecting.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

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

// Runs `body` on a thread of its own in a new network namespace whose
// loopback carries packets of at most `mtu` bytes, as a Wi-Fi does (the
// loopback of the machine takes 64 KiB ones); what the thread starts, a
// server's threads among it, stays in that namespace. Needs root; false
// where it cannot be done, and then `body` did not run.
bool in_private_network(unsigned mtu, const std::function<void()>& body);

// Whether the system lets a process fix a connection's receive buffer at
// `bytes` whole (Linux caps it at a limit of its own).
bool grants_receive_buffer(std::size_t bytes);

// The receive window the peer offers on this connection now, in bytes,
// where the system tells it (Linux); none elsewhere.
std::optional<std::uint32_t> offered_window(const Socket& socket);

// A connection to address:port from the local address `source` (another
// loopback address, say); a closed socket when the system refuses that
// address or the connection.
Socket connect_from(Ipv4 source, Ipv4 address, std::uint16_t port);

}  // namespace sorvik::testing

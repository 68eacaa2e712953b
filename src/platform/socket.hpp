#pragma once
// IPv4 TCP sockets for the phone server: listening, accepting, time-outs,
// duplicating a handle, and sending and receiving with a bounded wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/network.hpp"
#include "platform/owned_handle.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Owns one socket handle and closes it when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeHandle handle) : handle_(handle, HandleKind::socket) {}

  bool is_open() const { return handle_.is_open(); }
  // The system's handle; only the platform backends use it.
  NativeHandle handle() const { return handle_.handle(); }
  // Nothing waits on a socket's close, so its failure is not reported.
  void close() { (void)handle_.close(); }

 private:
  OwnedHandle handle_;
};

// A TCP socket bound to 0.0.0.0:`port` (0: the system picks) and listening.
// The address may be reused at once after an earlier run (never shared with
// another listener on the same port).
Result<Socket> listen_tcp(std::uint16_t port, int backlog);

Result<std::uint16_t> local_port(const Socket& socket);

Result<Socket> accept_connection(const Socket& listener);

// True when an accept failed because the process or the system is out of
// handles or memory: a failure that lasts, so trying again at once would
// only spin.
bool is_out_of_resources(const Error& error);

// A connection to address:port (used by tests and tools).
Result<Socket> connect_tcp(Ipv4 address, std::uint16_t port);

Result<Ipv4> peer_address(const Socket& socket);

// Each single receive (send) that waits longer than this fails.
Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);
Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Gives the connection a fixed receive buffer of `bytes`, for a large body
// arriving: a fresh connection starts with a small buffer that the sender
// keeps filling, and every closed-and-reopened window costs both sides. The
// window offered to the sender may then open as wide as `bytes`, even on a
// connection open for some time. Only done where the system grants the
// whole size, since a fixed buffer also stops the system from growing it,
// and a capped one would end up smaller than what it grows to on a fast
// link. A hint: where it fails, nothing else changes.
void reserve_receive_buffer(const Socket& socket, std::size_t bytes);

// A second, independent handle to the same connection.
Result<Socket> duplicate_socket(const Socket& socket);

// Receives up to buffer.size() bytes, waiting at most `wait` for the first
// one. 0 means the peer ended its stream; a wait that runs out is an error.
Result<std::size_t> receive(const Socket& socket, std::span<char> buffer, std::chrono::milliseconds wait);

// The same, bounded only by the socket's own receive time-out: one system
// call per chunk, for bodies, where every call counts.
Result<std::size_t> receive(const Socket& socket, std::span<char> buffer);

// True when the error is a wait that ran out: a receive or send time-out.
bool is_timeout(const Error& error);

// Waits until a send on the socket can take bytes (or the peer is gone), at
// most `wait`; a wait that runs out is an error.
Result<void> wait_for_room(const Socket& socket, std::chrono::milliseconds wait);

// True when input (or the end of the peer's stream) is waiting now.
bool has_input(const Socket& socket);

// Sends every byte, retrying interrupted and partial sends.
Result<void> send_all(const Socket& socket, std::string_view bytes);

// The same, waiting at most `wait` whenever the connection takes no byte:
// a peer that stops reading is noticed after `wait`, however many bytes were
// left, and one that reads slowly is not cut off while it keeps reading.
Result<void> send_all(const Socket& socket, std::string_view bytes, std::chrono::milliseconds wait);

// Ends our sending side: the peer reads end-of-stream after what was sent.
Result<void> shutdown_sending(const Socket& socket);

// Ends both directions of the connection, from any thread: a receive
// waiting on it returns at once with end of stream.
Result<void> shutdown_connection(const Socket& socket);

// Wakes an accept that another thread is blocked in on this listener: it
// fails with an error. Stopping the server uses it.
Result<void> interrupt_accept(const Socket& listener);

// Readies the process for sockets: the system's socket library is started,
// and a peer that goes away makes sends fail with an error instead of ending
// the process with a signal. Called once before the server starts.
void initialize_sockets();

}  // namespace sorvik

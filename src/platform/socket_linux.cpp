#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

#include "platform/socket.hpp"
#include "platform/system_error.hpp"

namespace sorvik {
namespace {

// 1500 ms becomes 1 s and 500000 µs. The kernel reads a value of zero as no time-out at all.
timeval to_timeval(std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return value;
}

Result<void> set_timeout(const Socket& socket, int option, std::chrono::milliseconds timeout) {
  const timeval value = to_timeval(timeout);
  if (::setsockopt(socket.handle(), SOL_SOCKET, option, &value, sizeof value) != 0) return last_system_error();
  return {};
}

// The largest receive buffer a process may set; larger requests are cut
// down to it. 0 when it cannot be read.
std::size_t receive_buffer_limit() {
  std::size_t limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  return limit;
}

// Waits until the socket has one of `events` (or the peer closed), at most `wait`.
Result<void> wait_for(const Socket& socket, short events, std::chrono::milliseconds wait) {
  // The deadline is fixed once, so signals that interrupt poll cannot lengthen the wait.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up, so the wait never ends before `until`.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd entry{socket.handle(), events, 0};
    // A negative time-out would make poll wait for ever, so a passed deadline counts as 0, which
    // still checks the socket once.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    // Poll also reports errors and hang-ups here, so success means only that the next call will
    // not block; that call then reports the failure.
    if (ready > 0) return {};
    if (ready == 0) return system_error(ETIMEDOUT);
    if (errno != EINTR) return last_system_error();
  }
}

Result<void> wait_for_input(const Socket& socket, std::chrono::milliseconds wait) {
  return wait_for(socket, POLLIN, wait);
}

}  // namespace

Result<Socket> listen_tcp(std::uint16_t port, int backlog) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return last_system_error();
  const int on = 1;
  // This must be set before bind, which could otherwise refuse the port while connections of an
  // earlier run linger in TIME_WAIT.
  if (::setsockopt(socket.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_system_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return last_system_error();
  }
  if (::listen(socket.handle(), backlog) != 0) return last_system_error();
  return socket;
}

// After listening on port 0, this tells which port the system picked.
Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return last_system_error();
  }
  return ntohs(address.sin_port);
}

Result<Socket> accept_connection(const Socket& listener) {
  const int handle = ::accept4(listener.handle(), nullptr, nullptr, SOCK_CLOEXEC);
  // Every failure, an interrupted call included, goes to the caller, which can single out the
  // lasting ones with is_out_of_resources.
  if (handle < 0) return last_system_error();
  return Socket(handle);
}

bool is_out_of_resources(const Error& error) {
  return error.code == EMFILE || error.code == ENFILE || error.code == ENOBUFS || error.code == ENOMEM;
}

Result<Socket> connect_tcp(Ipv4 address, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return last_system_error();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  // An Ipv4 holds the address in host byte order, while the socket calls take network order;
  // peer_address converts back.
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(port);
  while (::connect(socket.handle(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINTR) return last_system_error();
  }
  return socket;
}

Result<Ipv4> peer_address(const Socket& socket) {
  // The storage type has room for any address family, so the family can be checked before the
  // bytes are read as IPv4.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return last_system_error();
  }
  if (address.ss_family != AF_INET) return system_error(EAFNOSUPPORT);
  return ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
}

Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, timeout);
}

void reserve_receive_buffer(const Socket& socket, std::size_t bytes) {
  static const std::size_t limit = receive_buffer_limit();
  if (bytes > limit) return;
  const int value = static_cast<int>(bytes);
  (void)::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
  // A fixed buffer set after the handshake leaves the bound on the window
  // where the handshake put it, about 115 KiB with a Wi-Fi's packets, for the
  // connection's whole life: over a link with a 2 ms round trip that held
  // one upload to 27 MiB/s where the link carries 47. The bound goes up with
  // the buffer.
  (void)::setsockopt(socket.handle(), IPPROTO_TCP, TCP_WINDOW_CLAMP, &value, sizeof value);
}

Result<Socket> duplicate_socket(const Socket& socket) {
  // Both descriptors refer to one socket: time-outs and the non-blocking flag are shared, and
  // closing one leaves the connection open through the other.
  const int handle = ::fcntl(socket.handle(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return last_system_error();
  return Socket(handle);
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer, std::chrono::milliseconds wait) {
  // Usually the bytes are there already: take them without waiting first.
  for (;;) {
    const ssize_t got = ::recv(socket.handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno != EINTR) return last_system_error();
  }
  // Reached only when nothing had arrived. Once poll reports input or the end of the stream, the
  // plain receive collects it.
  if (const Result<void> ready = wait_for_input(socket, wait); !ready) return ready.error();
  return receive(socket, buffer);
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(socket.handle(), buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_system_error();
  }
}

bool is_timeout(const Error& error) {
  // ETIMEDOUT comes from the poll wait, EAGAIN or EWOULDBLOCK from a blocking call whose socket
  // time-out ran out.
  return error.code == ETIMEDOUT || error.code == EAGAIN || error.code == EWOULDBLOCK;
}

Result<void> wait_for_room(const Socket& socket, std::chrono::milliseconds wait) {
  return wait_for(socket, POLLOUT, wait);
}

// A zero wait makes poll answer at once; a poll that fails counts as no input.
bool has_input(const Socket& socket) { return wait_for_input(socket, std::chrono::milliseconds{0}).ok(); }

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a departed peer into an EPIPE error instead of a SIGPIPE
    // signal. A send-time-out set on the socket applies to each send, not to the whole text.
    const ssize_t sent = ::send(socket.handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<void> send_all(const Socket& socket, std::string_view bytes, std::chrono::milliseconds wait) {
  // Each send takes what fits now and never blocks, so the wait below is
  // the only one, and it starts afresh only after the peer took something.
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      // If 60 of 100 bytes fit, the next send offers the other 40, and the wait starts only when
      // that one takes nothing.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const Result<void> room = wait_for_room(socket, wait); !room) return room;
    } else if (errno != EINTR) {
      return last_system_error();
    }
  }
  return {};
}

Result<void> shutdown_sending(const Socket& socket) {
  // Only the sending half ends; what the peer still sends can be received.
  if (::shutdown(socket.handle(), SHUT_WR) != 0) return last_system_error();
  return {};
}

Result<void> shutdown_connection(const Socket& socket) {
  // This acts on the connection rather than on one descriptor, so it also reaches a thread that
  // uses a duplicate.
  if (::shutdown(socket.handle(), SHUT_RDWR) != 0) return last_system_error();
  return {};
}

// Shutting a listener down makes a blocked accept, and every later one, fail at once.
Result<void> interrupt_accept(const Socket& listener) {
  // The descriptor stays open, so its number cannot be given to another file while the other
  // thread is leaving accept.
  if (::shutdown(listener.handle(), SHUT_RDWR) != 0) return last_system_error();
  return {};
}

// Nothing to start on Linux; only SIGPIPE is turned off.
void initialize_sockets() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace sorvik

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "platform/socket.hpp"
#include "platform/system_error.hpp"
#include "platform/winsock_windows.hpp"

namespace sorvik {
namespace {

// One send or receive moves at most this many bytes (the calls take an int).
constexpr std::size_t largest_transfer = 1U << 30;

SOCKET native(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

Result<void> set_timeout(const Socket& socket, int option, std::chrono::milliseconds timeout) {
  // Winsock takes the time-out as a DWORD of milliseconds; 0 would mean never.
  const DWORD value = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 1, MAXDWORD));
  if (::setsockopt(native(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return last_socket_error();
  }
  return {};
}

// Waits until the socket has one of `events` (or the peer is gone), at most `wait`.
Result<void> wait_for(const Socket& socket, SHORT events, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up, so the wait never ends before `until`.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    WSAPOLLFD entry{native(socket), events, 0};
    const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
    if (ready > 0) return {};
    if (ready == 0) return system_error(WSAETIMEDOUT);
    if (::WSAGetLastError() != WSAEINTR) return last_socket_error();
  }
}

Result<void> wait_for_input(const Socket& socket, std::chrono::milliseconds wait) {
  return wait_for(socket, POLLRDNORM, wait);
}

}  // namespace

bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Error last_socket_error() { return system_error(::WSAGetLastError()); }

SOCKET new_socket(int type, int protocol) {
  if (!winsock_started()) {
    ::WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

Result<Socket> listen_tcp(std::uint16_t port, int backlog) {
  Socket socket(new_socket(SOCK_STREAM, IPPROTO_TCP));
  if (!socket.is_open()) return last_socket_error();
  // Windows rebinds a port left in TIME_WAIT without asking; what it must
  // not do is let another program bind the same port beside this listener.
  const BOOL on = TRUE;
  if (::setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) !=
      0) {
    return last_socket_error();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return last_socket_error();
  }
  if (::listen(native(socket), backlog) != 0) return last_socket_error();
  return socket;
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return last_socket_error();
  return ntohs(address.sin_port);
}

Result<Socket> accept_connection(const Socket& listener) {
  // Not repeated when interrupted: only interrupt_accept interrupts it, and
  // its caller must see that.
  const SOCKET handle = ::accept(native(listener), nullptr, nullptr);
  if (handle == INVALID_SOCKET) return last_socket_error();
  return Socket(handle);
}

bool is_out_of_resources(const Error& error) {
  return error.code == WSAEMFILE || error.code == WSAENOBUFS || error.code == ERROR_NOT_ENOUGH_MEMORY ||
         error.code == ERROR_OUTOFMEMORY || error.code == ERROR_NO_SYSTEM_RESOURCES;
}

Result<Socket> connect_tcp(Ipv4 address, std::uint16_t port) {
  Socket socket(new_socket(SOCK_STREAM, IPPROTO_TCP));
  if (!socket.is_open()) return last_socket_error();
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(port);
  if (::connect(native(socket), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return last_socket_error();
  }
  return socket;
}

Result<Ipv4> peer_address(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getpeername(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return last_socket_error();
  if (address.ss_family != AF_INET) return system_error(WSAEAFNOSUPPORT);
  return ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
}

Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, timeout);
}

Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, timeout);
}

void reserve_receive_buffer(const Socket& socket, std::size_t bytes) {
  const int value = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
  (void)::setsockopt(native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value), sizeof value);
}

Result<Socket> duplicate_socket(const Socket& socket) {
  WSAPROTOCOL_INFOW information{};
  if (::WSADuplicateSocketW(native(socket), ::GetCurrentProcessId(), &information) != 0) return last_socket_error();
  const SOCKET handle = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &information, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return last_socket_error();
  return Socket(handle);
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer, std::chrono::milliseconds wait) {
  if (const Result<void> ready = wait_for_input(socket, wait); !ready) return ready.error();
  return receive(socket, buffer);
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer) {
  const int wanted = static_cast<int>(std::min(buffer.size(), largest_transfer));
  for (;;) {
    const int got = ::recv(native(socket), buffer.data(), wanted, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (::WSAGetLastError() != WSAEINTR) return last_socket_error();
  }
}

bool is_timeout(const Error& error) { return error.code == WSAETIMEDOUT; }

Result<void> wait_for_room(const Socket& socket, std::chrono::milliseconds wait) {
  return wait_for(socket, POLLWRNORM, wait);
}

bool has_input(const Socket& socket) { return wait_for_input(socket, std::chrono::milliseconds{0}).ok(); }

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int count = static_cast<int>(std::min(bytes.size(), largest_transfer));
    const int sent = ::send(native(socket), bytes.data(), count, 0);
    if (sent < 0) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return last_socket_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Winsock has no send flag that keeps one call from blocking. A send is made
// only once the connection has room, and each moves at most this much, which
// it takes at once: so the wait bounds every stall, and a long send for a
// slow reader is not cut off by the socket's own send time-out.
constexpr std::size_t waited_send_size = 64 * 1024;

Result<void> send_all(const Socket& socket, std::string_view bytes, std::chrono::milliseconds wait) {
  while (!bytes.empty()) {
    if (const Result<void> room = wait_for_room(socket, wait); !room) return room;
    const std::size_t count = std::min(bytes.size(), waited_send_size);
    if (const Result<void> sent = send_all(socket, bytes.substr(0, count)); !sent) return sent;
    bytes.remove_prefix(count);
  }
  return {};
}

Result<void> shutdown_sending(const Socket& socket) {
  if (::shutdown(native(socket), SD_SEND) != 0) return last_socket_error();
  return {};
}

Result<void> shutdown_connection(const Socket& socket) {
  if (::shutdown(native(socket), SD_BOTH) != 0) return last_socket_error();
  // A shutdown does not wake a receive that another thread is blocked in;
  // cancelling the socket's pending I/O does, with an error.
  (void)::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), nullptr);
  return {};
}

// A shutdown does not wake an accept either; cancelling the listener's
// pending I/O does, with an error. An accept that begins later is not
// cancelled, so the caller wakes it again until the listener has ended.
Result<void> interrupt_accept(const Socket& listener) {
  if (!::CancelIoEx(reinterpret_cast<HANDLE>(native(listener)), nullptr) && ::GetLastError() != ERROR_NOT_FOUND) {
    return system_error(static_cast<int>(::GetLastError()));
  }
  return {};
}

// Winsock is started here, before any server thread exists. Windows has no
// SIGPIPE: a send to a peer that left fails with an error.
void initialize_sockets() { (void)winsock_started(); }

}  // namespace sorvik

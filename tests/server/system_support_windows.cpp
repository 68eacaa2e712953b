#include <windows.h>
#include <winsock2.h>
// Toolhelp needs the types windows.h defines.
#include <tlhelp32.h>

#include <utility>

#include "system_support.hpp"

namespace sorvik::testing {

// Windows keeps named pipes in their own namespace, never in a folder.
bool make_named_pipe(const std::filesystem::path&) { return false; }

// Wine and Windows give a test no small disk of its own to remount.
bool mount_private_disk(const std::filesystem::path&) { return false; }

void unmount_private_disk(const std::filesystem::path&) {}

int remount_private_disk(const std::filesystem::path&, bool) { return ERROR_NOT_SUPPORTED; }

int lay_read_only_view(const std::filesystem::path&) { return ERROR_NOT_SUPPORTED; }

int remove_read_only_view(const std::filesystem::path&) { return ERROR_NOT_SUPPORTED; }

std::size_t thread_count() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

namespace {

Socket new_tcp_socket() {
  // A listener first starts Winsock in this process.
  (void)listen_tcp(0, 1);
  return Socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}

// Connects `socket`, set up by the caller, to address:port; an empty socket
// where that fails.
Socket connect_to(Socket socket, Ipv4 address, std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(address);
  remote.sin_port = htons(port);
  const SOCKET handle = static_cast<SOCKET>(socket.handle());
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return Socket();
  return socket;
}

}  // namespace

Socket connect_with_receive_buffer(Ipv4 address, std::uint16_t port, int bytes) {
  Socket socket = new_tcp_socket();
  const SOCKET handle = static_cast<SOCKET>(socket.handle());
  if (::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0) {
    return Socket();
  }
  return connect_to(std::move(socket), address, port);
}

bool in_private_network(unsigned, const std::function<void()>&) { return false; }

// Windows sets any size asked for.
bool grants_receive_buffer(std::size_t) { return true; }

// Windows tells a connection's window only through its own statistics call,
// which Wine does not keep.
std::optional<std::uint32_t> offered_window(const Socket&) { return std::nullopt; }

Socket connect_from(Ipv4 source, Ipv4 address, std::uint16_t port) {
  Socket socket = new_tcp_socket();
  const SOCKET handle = static_cast<SOCKET>(socket.handle());
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return Socket();
  return connect_to(std::move(socket), address, port);
}

}  // namespace sorvik::testing

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/network.hpp"
#include "platform/socket.hpp"
#include "platform/winsock_windows.hpp"

namespace sorvik {

std::optional<Ipv4> route_source_address(Ipv4 target, std::uint16_t port) {
  const Socket udp(new_socket(SOCK_DGRAM, IPPROTO_UDP));
  if (!udp.is_open()) return std::nullopt;
  const SOCKET handle = static_cast<SOCKET>(udp.handle());

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(target);
  remote.sin_port = htons(port);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;

  sockaddr_storage local{};
  int length = sizeof local;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  return ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr);
}

}  // namespace sorvik

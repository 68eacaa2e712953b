#include <winsock2.h>
#include <ws2tcpip.h>
// The IP helper needs the Winsock types.
#include <iphlpapi.h>

#include <memory>

#include "platform/network.hpp"
#include "platform/socket.hpp"
#include "platform/wide_text_windows.hpp"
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

std::vector<NetworkInterface> network_interfaces() {
  std::vector<NetworkInterface> interfaces;
  constexpr ULONG flags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
  // The list may grow between asking for its size and reading it: a few tries.
  ULONG size = 16 * 1024;
  std::unique_ptr<std::byte[]> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  constexpr int attempts = 4;
  for (int attempt = 0; attempt < attempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer = std::make_unique<std::byte[]>(size);
    result =
        ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (result != NO_ERROR) return interfaces;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      NetworkInterface found;
      found.name = to_utf8(adapter->FriendlyName != nullptr ? adapter->FriendlyName : L"");
      found.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      found.up = adapter->OperStatus == IfOperStatusUp;
      found.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      found.point_to_point = adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL;
      found.broadcast = !found.loopback && !found.point_to_point;
      // Windows shows no bridges of its own kind; Hyper-V's switches are
      // Ethernet adapters to it.
      found.bridge = false;
      found.has_gateway = adapter->FirstGatewayAddress != nullptr;
      interfaces.push_back(std::move(found));
    }
  }
  return interfaces;
}

}  // namespace sorvik

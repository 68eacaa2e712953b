#include <winsock2.h>
#include <ws2tcpip.h>
// The IP helper needs the Winsock types.
#include <iphlpapi.h>

#include <atomic>
#include <memory>
#include <mutex>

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

struct NetworkWatch::State {
  Ipv4 target = 0;
  std::uint16_t port = 0;
  // Set by the system's notification threads on any address, route or
  // interface change; the next view() rescans and clears it.
  std::atomic<bool> changed{false};
  bool watching = false;
  HANDLE address_changes = nullptr;
  HANDLE route_changes = nullptr;
  HANDLE interface_changes = nullptr;
  mutable std::mutex lock;
  NetworkView current;  // guarded by lock
};

namespace {

// These run on threads of the system's own; they only raise the flag.
void WINAPI on_address_change(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<NetworkWatch::State*>(context)->changed = true;
}

void WINAPI on_route_change(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
  static_cast<NetworkWatch::State*>(context)->changed = true;
}

void WINAPI on_interface_change(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<NetworkWatch::State*>(context)->changed = true;
}

void cancel(HANDLE& notification) {
  // Waits for a callback under way, so the state outlives every callback.
  if (notification != nullptr) ::CancelMibChangeNotify2(notification);
  notification = nullptr;
}

}  // namespace

NetworkWatch::NetworkWatch(Ipv4 target, std::uint16_t port) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.target = target;
  state.port = port;
  // Registered before the first scan, so a change made during it still
  // causes a rescan.
  const bool registered =
      ::NotifyUnicastIpAddressChange(AF_INET, on_address_change, &state, FALSE, &state.address_changes) == NO_ERROR &&
      ::NotifyRouteChange2(AF_INET, on_route_change, &state, FALSE, &state.route_changes) == NO_ERROR &&
      ::NotifyIpInterfaceChange(AF_INET, on_interface_change, &state, FALSE, &state.interface_changes) == NO_ERROR;
  if (!registered) {
    cancel(state.address_changes);
    cancel(state.route_changes);
    cancel(state.interface_changes);
  }
  state.watching = registered;
  state.current = scan_network(target, port);
}

NetworkWatch::~NetworkWatch() {
  cancel(state_->address_changes);
  cancel(state_->route_changes);
  cancel(state_->interface_changes);
}

NetworkView NetworkWatch::view() const {
  State& state = *state_;
  if (!state.watching) return scan_network(state.target, state.port);
  const std::lock_guard hold(state.lock);
  // Cleared before the scan: a change during it raises the flag again.
  if (state.changed.exchange(false)) state.current = scan_network(state.target, state.port);
  return state.current;
}

}  // namespace sorvik

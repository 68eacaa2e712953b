#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvik {

// An IPv4 address in host byte order (10.0.0.1 is 0x0A000001).
using Ipv4 = std::uint32_t;

// The local IPv4 address the system would send from to reach `target`
// (host order) on `port`: a connected UDP socket sends nothing, it only makes
// the system pick a route. None on any failure. The socket is always closed.
std::optional<Ipv4> route_source_address(Ipv4 target, std::uint16_t port);

// One IPv4 address held by a network interface. An interface with several
// IPv4 addresses appears once per address.
struct NetworkInterface {
  std::string name;
  Ipv4 address = 0;
  bool up = false;
  bool loopback = false;
  bool broadcast = false;
  // A link to exactly one peer: VPN tunnels, PPP and the like.
  bool point_to_point = false;
  // A software switch for containers or virtual machines.
  bool bridge = false;
  // Some route leaves through a gateway on this interface, as on the one
  // towards the home router.
  bool has_gateway = false;

  bool operator==(const NetworkInterface&) const = default;
};

// The computer's IPv4 addresses in the system's interface order; empty when
// the system cannot list them.
std::vector<NetworkInterface> network_interfaces();

// What choosing an address reads from the system: the source address of the
// route towards one target, and the interfaces.
struct NetworkView {
  std::optional<Ipv4> route_source;
  std::vector<NetworkInterface> interfaces;

  bool operator==(const NetworkView&) const = default;
};

// The view read in full now: a route query and the interface list.
NetworkView scan_network(Ipv4 target, std::uint16_t port);

// A NetworkView kept current by the system's change notifications for
// addresses, routes and interfaces, so that reading it once a second costs a
// copy instead of a full scan. It rescans once per burst of changes. Where
// the system gives no notifications, every view() is a full scan.
class NetworkWatch {
 public:
  NetworkWatch(Ipv4 target, std::uint16_t port);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Any thread.
  NetworkView view() const;

  // Each system's backend defines it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sorvik

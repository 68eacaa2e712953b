/*
 * Fills one view from two separate queries, not an atomic snapshot.
 */
#include "platform/network.hpp"

namespace sorvik {

NetworkView scan_network(Ipv4 target, std::uint16_t port) {
  NetworkView view;
  view.route_source = route_source_address(target, port);
  view.interfaces = network_interfaces();
  return view;
}

}  // namespace sorvik

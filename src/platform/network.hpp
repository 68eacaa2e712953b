#pragma once

#include <cstdint>
#include <optional>

namespace sorvik {

// An IPv4 address in host byte order (10.0.0.1 is 0x0A000001).
using Ipv4 = std::uint32_t;

// The local IPv4 address the system would send from to reach `target`
// (host order) on `port`: a connected UDP socket sends nothing, it only makes
// the system pick a route. None on any failure. The socket is always closed.
std::optional<Ipv4> route_source_address(Ipv4 target, std::uint16_t port);

}  // namespace sorvik

#include "core/link.hpp"

#include <algorithm>
#include <array>

#include "core/app_state.hpp"
#include "core/hex.hpp"
#include "platform/random_source.hpp"

namespace sorvik {
namespace {

// TEST-NET-1: never routed on the internet, so asking for its route reveals
// the interface of the default route without contacting anyone.
constexpr Ipv4 route_probe_address = (192u << 24) | (0u << 16) | (2u << 8) | 1u;
constexpr std::uint16_t route_probe_port = 80;

constexpr bool in_range(Ipv4 address, Ipv4 network, int prefix_length) {
  const Ipv4 mask = ~Ipv4{0} << (32 - prefix_length);
  return (address & mask) == network;
}

constexpr Ipv4 ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// An interface on a network the phone can be on: a broadcast LAN, neither
// a tunnel to one peer nor a switch inside this computer.
bool on_local_network(const NetworkInterface& interface) {
  return interface.up && !interface.loopback && interface.broadcast && !interface.point_to_point && !interface.bridge;
}

}  // namespace

Result<std::string> make_code() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random(bytes)) return Error{"unexpected situation"};
  std::string code;
  code.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) append_hex_byte(code, byte);
  return code;
}

bool is_private_or_link_local(Ipv4 address) {
  return in_range(address, ipv4(10, 0, 0, 0), 8) || in_range(address, ipv4(172, 16, 0, 0), 12) ||
         in_range(address, ipv4(192, 168, 0, 0), 16) || in_range(address, ipv4(169, 254, 0, 0), 16);
}

std::optional<Ipv4> choose_link_address(std::optional<Ipv4> route_source,
                                        const std::vector<NetworkInterface>& interfaces) {
  // Without a default route there is no network to guess at.
  if (!route_source) return std::nullopt;
  const std::optional<Ipv4> route_answer =
      is_private_or_link_local(*route_source) ? route_source : std::optional<Ipv4>{};
  const auto route_interface =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [&](const NetworkInterface& interface) { return interface.address == *route_source; });
  if (route_interface == interfaces.end() || on_local_network(*route_interface)) return route_answer;

  const auto candidate = [](const NetworkInterface& interface) {
    return on_local_network(interface) && is_private_or_link_local(interface.address);
  };
  auto chosen = std::find_if(interfaces.begin(), interfaces.end(), [&](const NetworkInterface& interface) {
    return candidate(interface) && interface.has_gateway;
  });
  if (chosen == interfaces.end()) chosen = std::find_if(interfaces.begin(), interfaces.end(), candidate);
  // A bridged host keeps its LAN address on the bridge itself: with nothing
  // better, the default route's own address stays.
  if (chosen == interfaces.end()) return route_answer;
  return chosen->address;
}

std::optional<Ipv4> scan_local_ipv4() {
  const NetworkView view = scan_network(route_probe_address, route_probe_port);
  return choose_link_address(view.route_source, view.interfaces);
}

std::optional<Ipv4> local_ipv4() {
  static const NetworkWatch watch(route_probe_address, route_probe_port);
  const NetworkView view = watch.view();
  return choose_link_address(view.route_source, view.interfaces);
}

std::string dotted(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string link_text(Ipv4 address, std::uint16_t port, const std::string& code) {
  return "http://" + dotted(address) + ":" + std::to_string(port) + "/" + code + "/";
}

Result<void> new_code(const App& app) {
  auto code = make_code();
  if (!code) return code.error();
  app.shared->replace_code(std::move(code).value());
  return {};
}

}  // namespace sorvik

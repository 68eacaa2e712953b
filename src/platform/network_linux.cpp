#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform/network.hpp"
#include "platform/socket.hpp"

namespace sorvik {
namespace {

// The names of the interfaces that carry a route through a gateway. The
// kernel's main routing table, as this process's network namespace sees it.
std::set<std::string> interfaces_with_gateway() {
  std::set<std::string> names;
  FILE* table = std::fopen("/proc/net/route", "re");
  if (table == nullptr) return names;
  char line[512];
  // The first line holds the column titles.
  if (std::fgets(line, sizeof line, table) != nullptr) {
    while (std::fgets(line, sizeof line, table) != nullptr) {
      char name[IF_NAMESIZE + 1] = {};
      unsigned destination = 0, gateway = 0, flags = 0;
      if (std::sscanf(line, "%16s %x %x %x", name, &destination, &gateway, &flags) != 4) continue;
      if ((flags & RTF_UP) != 0 && (flags & RTF_GATEWAY) != 0) names.insert(name);
    }
  }
  std::fclose(table);
  return names;
}

bool is_bridge(const std::string& name) {
  const std::string bridge_folder = "/sys/class/net/" + name + "/bridge";
  return ::access(bridge_folder.c_str(), F_OK) == 0;
}

}  // namespace

std::optional<Ipv4> route_source_address(Ipv4 target, std::uint16_t port) {
  const Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!udp.is_open()) return std::nullopt;

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(udp.handle(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(target);
  remote.sin_port = htons(port);
  if (::connect(udp.handle(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;

  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(udp.handle(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  return ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr);
}

std::vector<NetworkInterface> network_interfaces() {
  std::vector<NetworkInterface> interfaces;
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) return interfaces;
  const std::set<std::string> with_gateway = interfaces_with_gateway();
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    NetworkInterface found;
    found.name = entry->ifa_name;
    found.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    found.up = (entry->ifa_flags & IFF_UP) != 0;
    found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
    found.point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    // An extra address may carry a label such as "eth0:1"; the device is "eth0".
    const std::string device = found.name.substr(0, found.name.find(':'));
    found.bridge = is_bridge(device);
    found.has_gateway = with_gateway.count(device) != 0;
    interfaces.push_back(std::move(found));
  }
  ::freeifaddrs(first);
  return interfaces;
}

}  // namespace sorvik

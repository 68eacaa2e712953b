#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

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

struct NetworkWatch::State {
  Ipv4 target = 0;
  std::uint16_t port = 0;
  // A netlink socket subscribed to the kernel's address, route and link
  // changes in this network namespace; -1 when there is none.
  int changes = -1;
  // Written once by the destructor to end the listener.
  int stop = -1;
  // False once the listener has given up: view() then scans every time.
  std::atomic<bool> watching{false};
  mutable std::mutex lock;
  NetworkView current;  // guarded by lock
  std::thread listener;
};

namespace {

int open_change_socket() {
  const int changes = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (changes < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Links for the up, loopback and point-to-point flags and new bridges;
  // addresses; routes and rules for the default route and its gateway.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
  if (::bind(changes, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(changes);
    return -1;
  }
  return changes;
}

// Reads every message waiting. The messages only say that something changed,
// and an overflow (ENOBUFS) says the same. False when the socket failed.
bool drain(int changes) {
  char buffer[8192];
  // A burst of changes is some dozens of messages; the bound keeps a flood
  // from holding off the rescan for ever.
  constexpr int most_reads = 4096;
  for (int read = 0; read < most_reads; ++read) {
    if (::recv(changes, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno != EINTR && errno != ENOBUFS) return false;
  }
  return true;
}

// The listener thread: waits for changes and rescans after each burst.
void listen_for_changes(NetworkWatch::State& state) {
  for (;;) {
    pollfd waiting[2] = {{state.changes, POLLIN, 0}, {state.stop, POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waiting[1].revents != 0) return;
    if (waiting[0].revents == 0) continue;
    if ((waiting[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (waiting[0].revents & POLLIN) == 0) break;
    if (!drain(state.changes)) break;
    NetworkView fresh = scan_network(state.target, state.port);
    const std::lock_guard hold(state.lock);
    state.current = std::move(fresh);
  }
  state.watching = false;
}

}  // namespace

// Runs on the thread that owns the link: subscribes, scans once, then leaves
// the rescans to a listener thread.
NetworkWatch::NetworkWatch(Ipv4 target, std::uint16_t port) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.target = target;
  state.port = port;
  // Subscribed before the first scan, so a change made during it still
  // causes a rescan.
  state.changes = open_change_socket();
  state.current = scan_network(target, port);
  if (state.changes < 0) return;
  state.stop = ::eventfd(0, EFD_CLOEXEC);
  if (state.stop >= 0) {
    state.watching = true;
    try {
      state.listener = std::thread([&state] { listen_for_changes(state); });
      return;
    } catch (const std::system_error&) {
      state.watching = false;
    }
    ::close(state.stop);
    state.stop = -1;
  }
  ::close(state.changes);
  state.changes = -1;
}

NetworkWatch::~NetworkWatch() {
  State& state = *state_;
  if (state.listener.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes only fails on overflow, which one write cannot reach.
    [[maybe_unused]] const ssize_t written = ::write(state.stop, &one, sizeof one);
    state.listener.join();
  }
  if (state.stop >= 0) ::close(state.stop);
  if (state.changes >= 0) ::close(state.changes);
}

NetworkView NetworkWatch::view() const {
  if (!state_->watching) return scan_network(state_->target, state_->port);
  const std::lock_guard hold(state_->lock);
  return state_->current;
}

}  // namespace sorvik

#include "core/link.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.hpp"

namespace sorvik {
namespace {

Ipv4 parse(const std::string& dotted_text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(std::sscanf(dotted_text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(Link, AddressRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},       {"10.255.255.255", true}, {"172.15.255.255", false}, {"172.16.0.1", true},
      {"172.31.255.254", true}, {"172.32.0.1", false},    {"192.168.1.20", true},    {"192.167.255.255", false},
      {"192.169.0.1", false},   {"169.254.10.10", true},  {"169.253.0.1", false},    {"127.0.0.1", false},
      {"100.64.0.1", false},    {"8.8.8.8", false},       {"0.0.0.0", false},        {"255.255.255.255", false},
  };
  for (const auto& [address, allowed] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(is_private_or_link_local(parse(address)), allowed);
    EXPECT_EQ(dotted(parse(address)), address);
  }
}

TEST(Link, Text) {
  EXPECT_EQ(link_text(parse("192.168.1.20"), 52626, "0123456789abcdef0123456789abcdef"),
            "http://192.168.1.20:52626/0123456789abcdef0123456789abcdef/");
  EXPECT_EQ(link_text(parse("10.0.0.1"), 80, "c"), "http://10.0.0.1:80/c/");
}

TEST(Link, CodesAreThirtyTwoLowercaseHexDigitsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int round = 0; round < 200; ++round) {
    const auto code = make_code();
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(code->size(), 32u);
    EXPECT_EQ(code->find_first_not_of("0123456789abcdef"), std::string::npos) << *code;
    EXPECT_TRUE(seen.insert(*code).second);
  }
}

TEST(Link, NewCodeReplacesTheCodeAndForgetsThePhone) {
  App app{std::make_shared<AppShared>("old", std::filesystem::path("/r")), 52626};
  app.shared->last_seen.store(now_secs());
  ASSERT_TRUE(new_code(app).ok());
  const std::string first = app.shared->code();
  ASSERT_TRUE(new_code(app).ok());
  EXPECT_NE(app.shared->code(), first);
  EXPECT_NE(first, "old");
  EXPECT_EQ(app.shared->last_seen.load(), 0u);
}

// The choice between interfaces, on tables of what a system could list.
// Interface order matters: the first fitting one wins.
struct Machine {
  const char* description;
  std::optional<const char*> route_source;
  std::vector<NetworkInterface> interfaces;
  std::optional<const char*> expected;
};

NetworkInterface lan_interface(const char* name, const char* address, bool has_gateway) {
  return {name, parse(address), true, false, true, false, false, has_gateway};
}

NetworkInterface tunnel_interface(const char* name, const char* address) {
  return {name, parse(address), true, false, false, true, false, false};
}

NetworkInterface bridge_interface(const char* name, const char* address) {
  return {name, parse(address), true, false, true, false, true, false};
}

TEST(Link, ChoosesAnAddressThePhoneCanReach) {
  const NetworkInterface loopback{"lo", parse("127.0.0.1"), true, true, false, false, false, false};
  NetworkInterface down_lan = lan_interface("eth1", "192.168.7.2", true);
  down_lan.up = false;
  NetworkInterface no_broadcast = lan_interface("wwan0", "10.20.0.2", false);
  no_broadcast.broadcast = false;
  const Machine machines[] = {
      {"plain home network", "192.168.1.20", {loopback, lan_interface("wlan0", "192.168.1.20", true)}, "192.168.1.20"},
      {"public address on the default route",
       "203.0.113.5",
       {loopback, lan_interface("eth0", "203.0.113.5", true)},
       std::nullopt},
      {"no default route", std::nullopt, {loopback, lan_interface("eth0", "192.168.1.20", false)}, std::nullopt},
      {"loopback only", std::nullopt, {loopback}, std::nullopt},
      {"route address not listed", "192.168.1.20", {loopback}, "192.168.1.20"},
      {"VPN holds the default route",
       "10.8.0.2",
       {loopback, lan_interface("wlan0", "192.168.1.20", true), tunnel_interface("tun0", "10.8.0.2")},
       "192.168.1.20"},
      {"VPN in the shared address space",
       "100.64.3.4",
       {loopback, tunnel_interface("tailscale0", "100.64.3.4"), lan_interface("eth0", "10.1.2.3", false)},
       "10.1.2.3"},
      {"a LAN with a gateway is preferred over an earlier one without",
       "10.8.0.2",
       {lan_interface("eth0", "10.1.2.3", false), lan_interface("wlan0", "192.168.1.20", true),
        tunnel_interface("wg0", "10.8.0.2")},
       "192.168.1.20"},
      {"first LAN in order when none has a gateway",
       "10.8.0.2",
       {lan_interface("eth0", "10.1.2.3", false), lan_interface("wlan0", "192.168.1.20", false),
        tunnel_interface("tun0", "10.8.0.2")},
       "10.1.2.3"},
      {"down, loopback, tunnel, bridge, public and no-broadcast interfaces are never chosen",
       "10.8.0.2",
       {loopback, down_lan, tunnel_interface("tun1", "10.9.0.2"), bridge_interface("docker0", "172.17.0.1"),
        lan_interface("eth0", "198.51.100.7", true), no_broadcast, tunnel_interface("tun0", "10.8.0.2")},
       "10.8.0.2"},
      {"VPN with no LAN at all keeps its own address",
       "10.8.0.2",
       {loopback, tunnel_interface("tun0", "10.8.0.2")},
       "10.8.0.2"},
      {"VPN with a public address and no LAN",
       "100.64.3.4",
       {tunnel_interface("tailscale0", "100.64.3.4")},
       std::nullopt},
      {"container bridge first in order, LAN on the default route",
       "192.168.1.20",
       {loopback, bridge_interface("docker0", "172.17.0.1"), bridge_interface("virbr0", "192.168.122.1"),
        lan_interface("eth0", "192.168.1.20", true)},
       "192.168.1.20"},
      {"bridge holds the default route",
       "172.18.0.1",
       {bridge_interface("br-1a2b3c", "172.18.0.1"), lan_interface("eth0", "192.168.1.20", false)},
       "192.168.1.20"},
      {"bridged host: the LAN address is on the bridge and nothing else fits",
       "192.168.1.20",
       {loopback, bridge_interface("br0", "192.168.1.20"), bridge_interface("docker0", "172.17.0.1")},
       "192.168.1.20"},
  };
  for (const Machine& machine : machines) {
    SCOPED_TRACE(machine.description);
    const std::optional<Ipv4> route_source =
        machine.route_source ? std::optional<Ipv4>(parse(*machine.route_source)) : std::nullopt;
    const std::optional<Ipv4> chosen = choose_link_address(route_source, machine.interfaces);
    EXPECT_EQ(chosen ? dotted(*chosen) : "none", machine.expected ? *machine.expected : "none");
  }
}

// local_ipv4 asks the kernel for a route and the interfaces, so it is also
// tested for real inside network namespaces that this test makes, each a
// small machine. A veth pair made inside one namespace stands for the LAN
// card; both ends stay inside, so deleting the namespace removes everything
// and nothing can leave it.
class LocalIpv4InNamespace : public ::testing::Test {
 protected:
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  // `arguments` are passed to the shell as they are: quote them.
  static std::string probe_output(const std::string& name_space, const std::string& arguments = "") {
    const std::string command = "ip netns exec " + name_space + " " + SORVIK_LOCAL_IPV4_PROBE + arguments;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[128];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      ::pclose(pipe);
    }
    return output;
  }

  void SetUp() override {
    const std::string probe_space = "sv-probe-" + std::to_string(::getpid());
    if (run("ip netns add " + probe_space) != 0)
      GTEST_SKIP() << "network namespaces cannot be made here (needs root and iproute2)";
    run("ip netns del " + probe_space);
  }

  void TearDown() override {
    for (const std::string& name_space : made) run("ip netns del " + name_space);
  }

  // Makes a namespace with loopback up and runs each `ip` command in it.
  std::string make_machine(const std::string& label, const std::vector<std::string>& ip_commands) {
    const std::string name_space = "sv-" + label + "-" + std::to_string(::getpid());
    if (run("ip netns add " + name_space) != 0) {
      ADD_FAILURE() << "cannot make namespace " << name_space;
      return name_space;
    }
    made.push_back(name_space);
    EXPECT_EQ(run("ip -n " + name_space + " link set lo up"), 0);
    for (const std::string& command : ip_commands)
      EXPECT_EQ(run("ip -n " + name_space + " " + command), 0) << label << ": ip " << command;
    return name_space;
  }

  std::vector<std::string> made;
};

// The LAN card: one veth end with 192.168.50.2/24, its peer up beside it.
const std::vector<std::string> lan_card = {
    "link add lan0 type veth peer name peer0",
    "addr add 192.168.50.2/24 dev lan0",
    "link set lan0 up",
    "link set peer0 up",
};

std::vector<std::string> with(std::vector<std::string> commands, const std::vector<std::string>& more) {
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

TEST_F(LocalIpv4InNamespace, FindsTheLanAddressAndNothingWithoutARoute) {
  const std::string lan = make_machine("lan", with(lan_card, {"route add default via 192.168.50.1 dev lan0"}));
  const std::string bare = make_machine("lo", {});
  EXPECT_EQ(probe_output(lan), "192.168.50.2\n");
  EXPECT_EQ(probe_output(bare), "none\n");
}

TEST_F(LocalIpv4InNamespace, PassesOverTunnelsAndBridges) {
  // A VPN: the default route goes through a point-to-point tunnel, and the
  // LAN keeps a route through its router (towards the VPN server).
  const std::string vpn = make_machine(
      "vpn",
      with(lan_card, {"route add 198.51.100.0/24 via 192.168.50.1 dev lan0", "tuntap add mode tun dev tun0",
                      "addr add 10.8.0.2 peer 10.8.0.1 dev tun0", "link set tun0 up", "route add default dev tun0"}));
  // A container bridge made before the LAN card, so first in interface
  // order, while the default route goes through the LAN.
  const std::vector<std::string> bridge = {"link add br0 type bridge", "addr add 172.17.0.1/16 dev br0",
                                           "link set br0 up"};
  const std::string containers =
      make_machine("br", with(with(bridge, lan_card), {"route add default via 192.168.50.1 dev lan0"}));
  // The default route through the bridge itself.
  const std::string bridge_route = make_machine("brr", with(with(bridge, lan_card), {"route add default dev br0"}));
  EXPECT_EQ(probe_output(vpn), "192.168.50.2\n");
  EXPECT_EQ(probe_output(containers), "192.168.50.2\n");
  EXPECT_EQ(probe_output(bridge_route), "192.168.50.2\n");
}

// The address `status` reads once a second comes from a watched view of the
// network. Changed under it step by step, it must give after each step what
// a full scan gives, and the expected address: a watch that missed route,
// address or link changes would still show the address before the step.
TEST_F(LocalIpv4InNamespace, FollowsAddressRouteAndLinkChanges) {
  struct Step {
    std::string command;  // an ip command, run inside the namespace
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"addr add 192.168.50.2/24 dev lan0", "none"},
      {"route add default via 192.168.50.1 dev lan0", "192.168.50.2"},
      {"addr add 10.0.0.5/24 dev lan1", "192.168.50.2"},
      // Only the route changes.
      {"route replace default via 10.0.0.1 dev lan1", "10.0.0.5"},
      // The route leaves with the address it went from.
      {"addr del 10.0.0.5/24 dev lan1", "none"},
      {"tuntap add mode tun dev tun0", "none"},
      {"addr add 10.8.0.2 peer 10.8.0.1 dev tun0", "none"},
      {"link set tun0 up", "none"},
      // A VPN's default route: the LAN card's address instead.
      {"route add default dev tun0", "192.168.50.2"},
      // Only the LAN card's flags change, and its routes go without a word.
      {"link set lan0 down", "10.8.0.2"},
      {"link set lan0 up", "192.168.50.2"},
  };
  const std::string machine =
      make_machine("watch", {"link add lan0 type veth peer name peer0", "link add lan1 type veth peer name peer1",
                             "link set lan0 up", "link set peer0 up", "link set lan1 up", "link set peer1 up"});
  std::string arguments;
  std::string expected = "none none\n";
  for (const Step& step : steps) {
    arguments += " '" + step.command + "'";
    expected += step.expected + " " + step.expected + "\n";
  }
  EXPECT_EQ(probe_output(machine, arguments), expected);
}

}  // namespace
}  // namespace sorvik

#include "core/link.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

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
    EXPECT_EQ(is_link_address(parse(address)), allowed);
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

// local_ipv4 asks the kernel for a route, so it is tested for real inside
// network namespaces this test makes: a LAN with a default route, and one
// with nothing but loopback.
class LocalIpv4InNamespace : public ::testing::Test {
 protected:
  static int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  static std::string probe_output(const std::string& name_space) {
    const std::string command = "ip netns exec " + name_space + " " + SORVIK_LOCAL_IPV4_PROBE;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[128];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      ::pclose(pipe);
    }
    return output;
  }

  void SetUp() override {
    suffix = std::to_string(::getpid());
    lan = "sv-lan-" + suffix;
    gateway = "sv-gw-" + suffix;
    bare = "sv-lo-" + suffix;
    if (run("ip netns add " + lan) != 0)
      GTEST_SKIP() << "network namespaces cannot be made here (needs root and iproute2)";
    const std::string lan_link = "svl" + suffix;
    const std::string gateway_link = "svg" + suffix;
    const bool made = run("ip netns add " + gateway) == 0 && run("ip netns add " + bare) == 0 &&
                      run("ip link add " + lan_link + " type veth peer name " + gateway_link) == 0 &&
                      run("ip link set " + lan_link + " netns " + lan) == 0 &&
                      run("ip link set " + gateway_link + " netns " + gateway) == 0 &&
                      run("ip -n " + lan + " link set lo up") == 0 &&
                      run("ip -n " + lan + " addr add 192.168.50.2/24 dev " + lan_link) == 0 &&
                      run("ip -n " + lan + " link set " + lan_link + " up") == 0 &&
                      run("ip -n " + gateway + " link set " + gateway_link + " up") == 0 &&
                      run("ip -n " + lan + " route add default via 192.168.50.1 dev " + lan_link) == 0 &&
                      run("ip -n " + bare + " link set lo up") == 0;
    ASSERT_TRUE(made) << "setting up the namespaces failed";
  }

  void TearDown() override {
    for (const std::string& name_space : {lan, gateway, bare}) run("ip netns del " + name_space);
  }

  std::string suffix, lan, gateway, bare;
};

TEST_F(LocalIpv4InNamespace, FindsTheLanAddressAndNothingWithoutARoute) {
  EXPECT_EQ(probe_output(lan), "192.168.50.2\n");
  EXPECT_EQ(probe_output(bare), "none\n");
}

}  // namespace
}  // namespace sorvik

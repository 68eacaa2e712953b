// Only phones on the local network are served: private, loopback and
// link-local peers. Once as a table, once for real from network namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "server/listener.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

Ipv4 parse_ipv4(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

TEST(PeerFilter, AllowsPrivateLoopbackAndLinkLocalAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20", true}, {"10.0.0.5", true},        {"172.31.255.1", true}, {"169.254.3.4", true},
      {"127.0.0.1", true},    {"127.255.0.9", true},     {"172.16.0.0", true},   {"192.168.255.255", true},
      {"172.32.0.1", false},  {"172.15.255.255", false}, {"100.64.0.1", false},  {"8.8.8.8", false},
      {"169.253.0.1", false}, {"192.169.0.1", false},    {"0.0.0.0", false},     {"255.255.255.255", false},
      {"11.0.0.1", false},    {"128.0.0.1", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(is_allowed_peer(parse_ipv4(address)), allowed) << address;
}

// Two namespaces joined by a veth pair: the server side holds 100.64.0.1/10
// and 10.77.0.1/24, the client side 100.64.0.2/10 and 10.77.0.2/24. Nothing
// leaves them; they go when the test ends.
class LinkedNamespaces {
 public:
  // The process id in each name keeps test processes running at the same time apart.
  LinkedNamespaces() {
    const std::string id = std::to_string(::getpid());
    server_ = "sv-srv-" + id;
    client_ = "sv-cli-" + id;
    // Linux allows 15 characters for an interface name, so these prefixes are shorter than those
    // of the namespaces.
    const std::string server_end = "svs" + id;
    const std::string client_end = "svc" + id;
    // The order matters: each end moves into its namespace before it gets addresses, since moving
    // an interface drops those it has.
    const std::string commands[] = {
        "ip netns add " + server_,
        "ip netns add " + client_,
        "ip link add " + server_end + " type veth peer name " + client_end,
        "ip link set " + server_end + " netns " + server_,
        "ip link set " + client_end + " netns " + client_,
        "ip -n " + server_ + " link set lo up",
        "ip -n " + client_ + " link set lo up",
        "ip -n " + server_ + " addr add 100.64.0.1/10 dev " + server_end,
        "ip -n " + server_ + " addr add 10.77.0.1/24 dev " + server_end,
        "ip -n " + client_ + " addr add 100.64.0.2/10 dev " + client_end,
        "ip -n " + client_ + " addr add 10.77.0.2/24 dev " + client_end,
        "ip -n " + server_ + " link set " + server_end + " up",
        "ip -n " + client_ + " link set " + client_end + " up",
    };
    // Each command builds on the ones before it, so the first failure ends the setup and is kept
    // in problem_. The constructor still returns normally, so the destructor removes whatever was
    // made.
    for (const std::string& command : commands) {
      if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        problem_ = "cannot make network namespaces (`" + command + "` failed; root and iproute2 are needed)";
        return;
      }
    }
  }
  // Deleting a namespace also destroys the veth end inside it. Results are ignored because after a
  // setup that stopped early one or both names may not exist.
  ~LinkedNamespaces() {
    (void)std::system(("ip netns del " + server_ + " 2>/dev/null").c_str());
    (void)std::system(("ip netns del " + client_ + " 2>/dev/null").c_str());
  }
  // A copy's destructor would delete namespaces the first object still uses.
  LinkedNamespaces(const LinkedNamespaces&) = delete;
  LinkedNamespaces& operator=(const LinkedNamespaces&) = delete;

  // Empty once every command has succeeded; otherwise the reason to skip the test.
  const std::string& problem() const { return problem_; }
  const std::string& server() const { return server_; }
  const std::string& client() const { return client_; }

 private:
  std::string server_;
  std::string client_;
  std::string problem_;
};

// Runs `body` on a thread that has entered the named network namespace;
// sockets made there stay in it.
template <typename Body>
auto in_namespace(const std::string& name, Body body) {
  // setns moves only the calling thread, so a new thread keeps the test's own thread where it was.
  // The get() waits for the body, which keeps its captured references valid, and passes on its
  // result or exception.
  return std::async(std::launch::async,
                    [name, body] {
                      const int handle = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                      EXPECT_GE(handle, 0);
                      // CLONE_NEWNET makes the call fail unless the handle is a network namespace.
                      // The thread stays inside after the handle is closed.
                      EXPECT_EQ(::setns(handle, CLONE_NEWNET), 0);
                      ::close(handle);
                      return body();
                    })
      .get();
}

// Connects from `source` to 100.64.0.1 or 10.77.0.1, asks for the list and
// returns what came back before the server closed.
Received ask_from(const char* source, const char* target, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(parse_ipv4(source));
  // Binding fixes the address the server sees as its peer, instead of leaving the choice to
  // routing. The port stays 0, so the system picks a free one.
  EXPECT_EQ(::bind(socket.handle(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = htonl(parse_ipv4(target));
  remote.sin_port = htons(port);
  // Must succeed for a refused peer too: the refusal shows only afterwards, as a close without an
  // answer. For the same reason the result of sending is ignored.
  EXPECT_EQ(::connect(socket.handle(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0) << source;
  (void)send_all(socket, "GET /" + std::string(test_code) + "/list HTTP/1.1\r\n\r\n");
  return read_until_close(socket, 5s);
}

TEST(PeerFilter, RefusesARealPeerOutsideTheLocalNetwork) {
  LinkedNamespaces namespaces;
  // Without root or iproute2 this is a skip, not a failure.
  if (!namespaces.problem().empty()) GTEST_SKIP() << namespaces.problem();
  TempFolder temp;
  auto shared = std::make_shared<AppShared>(std::string(test_code), temp / "received");
  // Port 0 lets the system choose; the client learns the number from port().
  const Result<PhoneServer> server = in_namespace(namespaces.server(), [&] { return start_server(shared, 0); });
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();

  const Received refused =
      in_namespace(namespaces.client(), [&] { return ask_from("100.64.0.2", "100.64.0.1", port); });
  // A refused peer gets no bytes at all, not even an error response, and does not count as a phone
  // seen.
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  EXPECT_EQ(shared->last_seen.load(), 0u);

  // The same way in from a private address is served.
  const Received served = in_namespace(namespaces.client(), [&] { return ask_from("10.77.0.2", "10.77.0.1", port); });
  // This also shows that the link, the port and the request work, so the empty answer above came
  // from the peer's address.
  EXPECT_EQ(served.bytes, expected_response("200 OK", "application/json", R"({"files":[]})"));
}

}  // namespace
}  // namespace sorvik::testing

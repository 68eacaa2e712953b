// A crowd of connections without the link code, from one address or from
// several, must not keep a phone with the code out: every device on the
// Wi-Fi can open connections, only the phone knows the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http.hpp"
#include "server/server_state.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// 127.0.0.2 and the addresses after it: the crowd's, apart from the phone's 127.0.0.1.
constexpr Ipv4 first_crowd_address = loopback + 1;
constexpr std::size_t crowd_size = 100;
constexpr int phone_requests = 20;
// What a phone may wait for one answer.
constexpr auto answer_within = 1s;
// Every trickling connection sends one byte this often.
constexpr auto trickle_every = 100ms;

enum class Behaviour {
  idle,                    // connects and sends nothing
  trickling_head,          // a head that never ends, one byte at a time
  trickling_refused_body,  // a refused request whose body comes one byte at a time
  reconnecting,            // sends nothing, and connects again as soon as it is closed
};

// The crowd's connections, driven by a thread of its own until it goes.
class Crowd {
 public:
  Crowd(Behaviour behaviour, int addresses, std::uint16_t port)
      : behaviour_(behaviour), addresses_(addresses), port_(port), members_(crowd_size) {
    driver_ = std::thread([this] { drive(); });
  }
  ~Crowd() {
    stopping_.store(true);
    driver_.join();
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Every member has connected at least once.
  bool assembled() const { return assembled_.load(); }
  // A connection from a crowd address was refused by the system (not by the server).
  bool cannot_bind() const { return cannot_bind_.load(); }
  std::size_t connects() const { return connects_.load(); }

 private:
  struct Member {
    Socket socket;
    Clock::time_point next_byte{};
    bool ever_connected = false;
  };

  // How the crowd's requests begin; the rest trickles. The code is wrong.
  std::string opening() const {
    const std::string wrong = "/ffffffffffffffffffffffffffffffff/";
    switch (behaviour_) {
      case Behaviour::trickling_head:
        return "GET " + wrong + "list HTTP/1.1\r\nX-Slow: ";
      case Behaviour::trickling_refused_body:
        return "POST " + wrong + "x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
      case Behaviour::idle:
      case Behaviour::reconnecting:
        break;
    }
    return {};
  }

  bool trickles() const {
    return behaviour_ == Behaviour::trickling_head || behaviour_ == Behaviour::trickling_refused_body;
  }

  void connect_member(std::size_t index) {
    Member& member = members_[index];
    const Ipv4 source = first_crowd_address + static_cast<Ipv4>(index % static_cast<std::size_t>(addresses_));
    member.socket = connect_from(source, loopback, port_);
    if (!member.socket.is_open()) {
      if (!member.ever_connected) cannot_bind_.store(true);
      return;
    }
    member.ever_connected = true;
    connects_.fetch_add(1);
    if (const std::string sent = opening(); !sent.empty() && !send_all(member.socket, sent)) member.socket.close();
    member.next_byte = Clock::now() + trickle_every;
  }

  // The server closed this member's connection, or answered it, which ends it too.
  static bool closed_by_server(const Socket& socket) { return has_input(socket); }

  void drive() {
    for (std::size_t index = 0; index < members_.size() && !stopping_.load(); ++index) connect_member(index);
    assembled_.store(true);
    // Bounded by the test's own bound besides the stop flag.
    const auto until = Clock::now() + 120s;
    while (!stopping_.load() && Clock::now() < until) {
      const auto now = Clock::now();
      for (std::size_t index = 0; index < members_.size(); ++index) {
        Member& member = members_[index];
        if (member.socket.is_open() && closed_by_server(member.socket)) member.socket.close();
        if (!member.socket.is_open()) {
          if (behaviour_ == Behaviour::reconnecting) connect_member(index);
          continue;
        }
        if (trickles() && now >= member.next_byte) {
          const char* byte = behaviour_ == Behaviour::trickling_head ? "a" : "x";
          if (!send_all(member.socket, byte)) member.socket.close();
          member.next_byte = now + trickle_every;
        }
      }
      std::this_thread::sleep_for(behaviour_ == Behaviour::reconnecting ? 1ms : 10ms);
    }
  }

  const Behaviour behaviour_;
  const int addresses_;
  const std::uint16_t port_;
  std::vector<Member> members_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> assembled_{false};
  std::atomic<bool> cannot_bind_{false};
  std::atomic<std::size_t> connects_{0};
  std::thread driver_;
};

class CrowdWithoutTheCode : public ServerFixture {
 protected:
  // The program's own limits: the crowd holds its connections as long as the
  // real server would let it.
  void SetUp() override { start(ServerLimits{}); }

  const std::string list_ok = expected_response("200 OK", "application/json", R"({"files":[]})");
};

TEST_F(CrowdWithoutTheCode, NeverKeepsAPhoneOutNorCutsItsUpload) {
  struct Case {
    const char* label;
    Behaviour behaviour;
    int addresses;
  };
  const Case cases[] = {
      {"idle, one address", Behaviour::idle, 1},
      {"idle, four addresses", Behaviour::idle, 4},
      {"trickling head, one address", Behaviour::trickling_head, 1},
      {"trickling head, four addresses", Behaviour::trickling_head, 4},
      {"trickling refused body, one address", Behaviour::trickling_refused_body, 1},
      {"trickling refused body, four addresses", Behaviour::trickling_refused_body, 4},
      {"reconnecting, one address", Behaviour::reconnecting, 1},
      {"reconnecting, four addresses", Behaviour::reconnecting, 4},
  };
  constexpr std::size_t upload_part = 64 * 1024;
  const std::string body = [] {
    std::string bytes(upload_part * phone_requests, '\0');
    for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index * 7 % 251);
    return bytes;
  }();

  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    start(ServerLimits{});

    // An upload under way before the crowd comes: the server has let it in
    // (100 Continue) and waits for its body.
    const Socket upload = connect();
    ASSERT_TRUE(send_all(upload, "POST " + under("upload?name=crowd.bin") +
                                     " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_EQ(read_exactly(upload, continue_response.size()), continue_response);

    const Crowd crowd(item.behaviour, item.addresses, port_);
    ASSERT_TRUE(eventually([&] { return crowd.assembled(); }, 20s));
    if (crowd.cannot_bind()) GTEST_SKIP() << "this system gives no connection from 127.0.0.2 and after";
    // The whole house is taken: the upload and the crowd.
    ASSERT_TRUE(eventually([&] { return server_->connections() == ServerLimits{}.max_connections; }));

    int served = 0;
    auto slowest = 0ms;
    std::size_t sent = 0;
    for (int round = 0; round < phone_requests; ++round) {
      const auto asked = Clock::now();
      Received answer;
      if (const Result<Socket> phone = connect_tcp(loopback, port_); phone) {
        if (send_all(*phone, "GET " + under("list") + " HTTP/1.1\r\n\r\n")) answer = read_until_close(*phone, 2s);
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      slowest = std::max(slowest, took);
      if (answer.bytes == list_ok && took <= answer_within) ++served;
      // The upload goes on between the phone's requests.
      if (send_all(upload, std::string_view(body).substr(sent, upload_part))) sent += upload_part;
      std::this_thread::sleep_for(100ms);
    }
    const Received saved = read_until_close(upload, 5s);
    std::cout << item.label << ": " << served << " of " << phone_requests << " served, slowest " << slowest.count()
              << " ms, " << crowd.connects() << " crowd connections\n";
    EXPECT_EQ(served, phone_requests);
    EXPECT_EQ(sent, body.size());
    EXPECT_EQ(saved.bytes, expected_response("200 OK", "application/json", R"({"name":"crowd.bin"})"));
    EXPECT_EQ(read_file(received_folder() / "crowd.bin"), body);
    std::filesystem::remove(received_folder() / "crowd.bin");
  }
}

TEST_F(CrowdWithoutTheCode, ANewcomerTakesThePlaceOfTheOldestWaitingConnectionOfLargerCrowds) {
  // 24 idle connections from the given peers (offsets from 127.0.0.1), oldest
  // first; then a newcomer from `newcomer` asks for the list.
  struct Case {
    const char* label;
    std::vector<Ipv4> peers;
    Ipv4 newcomer;
    std::optional<std::size_t> replaced;  // which of the 24 gives its place up; none: the newcomer is closed
  };
  const auto distinct = [](Ipv4 first, int count) {
    std::vector<Ipv4> peers;
    for (int index = 0; index < count; ++index) peers.push_back(first + static_cast<Ipv4>(index));
    return peers;
  };
  const auto joined = [](std::initializer_list<std::vector<Ipv4>> parts) {
    std::vector<Ipv4> peers;
    for (const std::vector<Ipv4>& part : parts) peers.insert(peers.end(), part.begin(), part.end());
    return peers;
  };
  const std::vector<Ipv4> six_from_two(waiting_per_peer_limit, 2);
  const std::vector<Ipv4> six_from_three(waiting_per_peer_limit, 3);
  const Case cases[] = {
      {"24 peers with one each: the oldest", distinct(10, 24), 0, 0},
      {"a crowded peer's oldest before older ones of others", joined({distinct(10, 18), six_from_two}), 0, 18},
      {"the oldest of the crowded peers' connections",
       joined({distinct(10, 6), six_from_three, distinct(16, 6), six_from_two}), 0, 6},
      {"none for a newcomer whose peer holds as many as any other", joined({distinct(10, 12), distinct(10, 12)}), 10,
       std::nullopt},
      {"none for a newcomer whose peer holds its share",
       joined({distinct(10, 6), six_from_three, distinct(16, 6), six_from_two}), 2, std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    start(ServerLimits{});
    std::vector<Socket> idle;
    for (const Ipv4 peer : item.peers) {
      idle.push_back(connect_from(loopback + peer, loopback, port_));
      if (!idle.back().is_open()) GTEST_SKIP() << "this system gives no connection from 127.0.0.2 and after";
      // One after another, so that their age is known.
      ASSERT_TRUE(eventually([&] { return server_->connections() == idle.size(); }));
    }
    const Socket newcomer = connect_from(loopback + item.newcomer, loopback, port_);
    ASSERT_TRUE(send_all(newcomer, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));
    const Received answer = read_until_close(newcomer, 3s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, item.replaced ? list_ok : "");
    if (item.replaced) {
      const Received replaced = read_until_close(idle[*item.replaced], 3s);
      EXPECT_TRUE(replaced.closed);
      EXPECT_EQ(replaced.bytes, "");
    }
    for (std::size_t index = 0; index < idle.size(); ++index) {
      if (index != item.replaced) {
        EXPECT_FALSE(has_input(idle[index])) << index;
      }
    }
  }
}

}  // namespace
}  // namespace sorvik::testing

// The connection limits: how many at once, how long a head may take, and a
// refusal that must reach a phone which is still sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "server/http.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

class Connections : public ServerFixture {
 protected:
  const std::string list_ok = expected_response("200 OK", "application/json", R"({"files":[]})");
};

TEST_F(Connections, TheTwentyFifthIsClosedAtOnceWhenItsPeerHoldsTheRestOrAllCarryTheCode) {
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 20s;
  limits.head_deadline = 20s;
  start(limits);
  std::vector<Socket> idle;
  for (int index = 0; index < 24; ++index) idle.push_back(connect());
  ASSERT_TRUE(eventually([&] { return server_->connections() == 24; }));

  // Its own address holds every place without the code: it gets none of them.
  const Socket refused_idle = connect();
  ASSERT_TRUE(send_all(refused_idle, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));
  const Received closed = read_until_close(refused_idle, 3s);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.bytes, "");
  EXPECT_EQ(server_->connections(), 24u);

  // One of the 24 ends (here it gives up before sending a byte): its slot is free again.
  idle.front().close();
  ASSERT_TRUE(eventually([&] { return server_->connections() == 23; }));
  EXPECT_EQ(get(under("list")), list_ok);

  // Uploads the server let in (100 Continue) and now waiting for their bodies carry the code.
  idle.clear();
  ASSERT_TRUE(all_connections_ended());
  const std::string upload_head =
      "POST " + under("upload?name=held.txt") + " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  std::vector<Socket> uploads;
  for (int index = 0; index < 24; ++index) {
    uploads.push_back(connect());
    ASSERT_TRUE(send_all(uploads.back(), upload_head));
    ASSERT_EQ(read_exactly(uploads.back(), continue_response.size()), continue_response);
  }
  // None of them gives its place up: the newcomer is closed at once without a byte.
  const Socket refused = connect();
  ASSERT_TRUE(send_all(refused, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));
  const Received nothing = read_until_close(refused, 3s);
  EXPECT_TRUE(nothing.closed);
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_EQ(server_->connections(), 24u);

  // One of the 24 ends: its slot is free again.
  ASSERT_TRUE(send_all(uploads.front(), "body"));
  EXPECT_TRUE(read_until_close(uploads.front()).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(eventually([&] { return server_->connections() == 23; }));
  EXPECT_EQ(get(under("list")), list_ok);
  for (std::size_t index = 1; index < uploads.size(); ++index) EXPECT_FALSE(has_input(uploads[index])) << index;
}

TEST_F(Connections, SilentClientIsClosedAfterTheReceiveTimeout) {
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 300ms;
  start(limits);
  for (const std::string sent : {"", "GET /half-a-line"}) {
    const Socket socket = connect();
    ASSERT_TRUE(send_all(socket, sent));
    const Received received = read_until_close(socket, 5s);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
  }
  EXPECT_TRUE(all_connections_ended());
}

TEST_F(Connections, DribblingClientIsClosedAtTheHeadDeadline) {
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 2s;
  limits.head_deadline = 500ms;
  start(limits);
  // One byte every 100 ms never completes a line and never lets a single
  // receive wait long; only the deadline over the whole head stops it.
  const Socket socket = connect();
  const std::string request = "GET " + under("list") + " HTTP/1.1\r\n";
  bool closed = false;
  for (std::size_t index = 0; index < 40 && !closed; ++index) {
    if (!send_all(socket, request.substr(index, 1))) break;
    std::this_thread::sleep_for(100ms);
    closed = has_input(socket);
  }
  EXPECT_TRUE(closed);
  const Received received = read_until_close(socket, 1s);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(received.bytes, "");
  EXPECT_TRUE(all_connections_ended());
}

TEST_F(Connections, SlowCompleteLinesGet400AtTheHeadDeadline) {
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 2s;
  limits.head_deadline = 500ms;
  start(limits);
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, "GET " + under("list") + " HTTP/1.1\r\n"));
  bool answered = false;
  for (int index = 0; index < 20 && !answered; ++index) {
    std::this_thread::sleep_for(150ms);
    (void)send_all(socket, "X-Slow: " + std::to_string(index) + "\r\n");
    answered = has_input(socket);
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(read_until_close(socket).bytes, refusal("400 Bad Request"));
}

TEST_F(Connections, HeadWithinTheDeadlineIsServed) {
  ServerLimits limits = fast_limits();
  limits.head_deadline = 2s;
  start(limits);
  const Socket socket = connect();
  for (const std::string& piece :
       std::vector<std::string>{"GET " + under("list"), " HTTP/1.1\r\n", "Host: x\r\n", "\r\n"}) {
    ASSERT_TRUE(send_all(socket, piece));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(read_until_close(socket).bytes, list_ok);
}

// The phone keeps sending after the refusal; closing with its bytes unread
// would reset the connection, and its sends (and often the answer) would be lost.
TEST_F(Connections, RefusalReachesAPhoneThatIsStillSending) {
  ServerLimits limits = fast_limits();
  limits.upload_limit = 1000;
  start(limits);
  struct Case {
    std::string label;
    std::string head;
    std::size_t body_size;
    std::string answer;
  };
  const std::string upload = "POST " + under("upload?name=x") + " HTTP/1.1\r\n";
  const Case cases[] = {
      {"413", upload + "Content-Length: 600000\r\n\r\n", 600000, refusal("413 Content Too Large")},
      {"411", upload + "\r\n", 600000, refusal("411 Length Required")},
      {"400 after an over-long head", "GET " + under("list") + " HTTP/1.1\r\n", 600000, refusal("400 Bad Request")},
      {"404 after a partial discard", "POST " + under("list") + " HTTP/1.1\r\nContent-Length: 1600000\r\n\r\n", 1600000,
       refusal("404 Not Found")},
      {"404 to a GET with a body", "GET " + under("nothing") + " HTTP/1.1\r\nContent-Length: 600000\r\n\r\n", 600000,
       refusal("404 Not Found")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    const Socket socket = connect();
    std::string filler;
    // Header-like lines, so the over-long head stays a head.
    while (filler.size() < item.body_size) filler += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    filler.resize(item.body_size);
    EXPECT_TRUE(send_all(socket, item.head + filler));
    EXPECT_TRUE(shutdown_sending(socket));
    const Received received = read_until_close(socket);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, item.answer);
  }
  EXPECT_TRUE(all_connections_ended());
}

TEST_F(Connections, LingeringIsBoundedInTime) {
  ServerLimits limits = fast_limits();
  limits.upload_limit = 10;
  limits.linger_time = 300ms;
  start(limits);
  // A phone that never stops sending nor closes is let go after the linger time.
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, "POST " + under("upload") + " HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc"));
  EXPECT_EQ(read_exactly(socket, refusal("413 Content Too Large").size()), refusal("413 Content Too Large"));
  EXPECT_TRUE(all_connections_ended());
}

// One trickling client: its request head, what it trickles after it, and
// until when it trickles before it stops sending (it never closes).
struct Trickle {
  std::string head;
  std::string trickled;
  std::chrono::milliseconds trickle_for;
};

// How a trickling client ended: what it was answered, and when the server
// closed its connection, counted from the start.
struct TrickleEnd {
  std::string answer;
  std::optional<std::chrono::milliseconds> closed_after;
};

// Sends each head, then one byte of its trickle every 100 ms on every
// connection in turn, until the server closes each or `limit` runs out.
std::vector<TrickleEnd> trickle(const std::vector<Socket>& sockets, const std::vector<Trickle>& clients,
                                std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<TrickleEnd> ends(sockets.size());
  std::vector<bool> open(sockets.size(), true);
  for (std::size_t index = 0; index < sockets.size(); ++index) (void)send_all(sockets[index], clients[index].head);
  for (std::size_t round = 0; std::chrono::steady_clock::now() - started < limit; ++round) {
    std::this_thread::sleep_for(100ms);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    for (std::size_t index = 0; index < sockets.size(); ++index) {
      if (!open[index]) continue;
      if (has_input(sockets[index])) {
        // Answered or closed: whatever follows comes at once.
        const Received received = read_until_close(sockets[index], 1s);
        ends[index].answer = received.bytes;
        if (received.closed) {
          ends[index].closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
          open[index] = false;
        }
        continue;
      }
      const std::string& trickled = clients[index].trickled;
      if (elapsed < clients[index].trickle_for)
        (void)send_all(sockets[index], trickled.substr(round % trickled.size(), 1));
    }
    if (std::ranges::none_of(open, [](bool still) { return still; })) break;
  }
  return ends;
}

// The head deadline frees a connection from a client that trickles, with or
// without the code: the body of a refused request is dropped under it too,
// never only under the per-read time-out that each byte restarts.
class TrickledRequests : public Connections {
 protected:
  void SetUp() override {
    ServerLimits limits = fast_limits();
    limits.socket_timeout = 5s;
    limits.head_deadline = 1s;
    limits.linger_time = 200ms;
    start(limits);
  }

  // The head deadline, the linger after the answer and a margin for a busy machine.
  static constexpr std::chrono::milliseconds let_go_within{2'000};
  static constexpr std::chrono::milliseconds endless{4'000};
};

TEST_F(TrickledRequests, EachIsLetGoAtTheHeadDeadline) {
  const std::string wrong = "/ffffffffffffffffffffffffffffffff/";
  const std::string body_head = " HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
  struct Case {
    std::string label;
    Trickle client;
    std::string answer;
  };
  const Case cases[] = {
      {"trickled body, wrong code", {"POST " + wrong + "x" + body_head, "x", endless}, refusal("404 Not Found")},
      {"trickled head, wrong code", {"POST " + wrong + "x HTTP/1.1\r\nX-Slow: ", "a", endless}, ""},
      {"trickled body, right code, then stops",
       {"POST " + under("list") + body_head, "x", 300ms},
       refusal("404 Not Found")},
      {"trickled head, right code, then stops", {"GET " + under("list") + " HTTP/1.1\r\nX-Slow: ", "a", 300ms}, ""},
  };
  std::vector<Socket> sockets;
  std::vector<Trickle> clients;
  for (const Case& item : cases) {
    sockets.push_back(connect());
    clients.push_back(item.client);
  }
  const std::vector<TrickleEnd> ends = trickle(sockets, clients, endless + 1s);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    SCOPED_TRACE(cases[index].label);
    std::cout << cases[index].label << ": closed after "
              << (ends[index].closed_after ? std::to_string(ends[index].closed_after->count()) + " ms" : "never")
              << "\n";
    EXPECT_EQ(ends[index].answer, cases[index].answer);
    EXPECT_LE(ends[index].closed_after.value_or(endless + 1s), let_go_within);
  }
  EXPECT_TRUE(all_connections_ended());
}

TEST_F(TrickledRequests, TwentyFourWithoutTheCodeKeepAPhoneOutNoLongerThanTheHeadDeadline) {
  const Trickle client{"POST /ffffffffffffffffffffffffffffffff/x HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", "x",
                       endless};
  std::vector<Socket> sockets;
  for (int index = 0; index < 24; ++index) sockets.push_back(connect());
  ASSERT_TRUE(eventually([&] { return server_->connections() == 24; }));
  const auto started = std::chrono::steady_clock::now();
  // The phone asks again every 100 ms, as long as the trickling goes on.
  std::optional<std::chrono::milliseconds> served_after;
  std::thread phone([&] {
    while (!served_after && std::chrono::steady_clock::now() - started < endless) {
      // Over the limit the connection is closed at once, perhaps before the request is sent.
      const Result<Socket> socket = connect_tcp(loopback, port_);
      if (socket && send_all(*socket, "GET " + under("list") + " HTTP/1.1\r\n\r\n") &&
          read_until_close(*socket).bytes == list_ok) {
        served_after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  (void)trickle(sockets, std::vector<Trickle>(sockets.size(), client), endless);
  phone.join();
  ASSERT_TRUE(served_after) << "the phone was kept out for " << endless.count() << " ms";
  std::cout << "a phone behind 24 trickling clients was served after " << served_after->count() << " ms\n";
  EXPECT_LE(*served_after, let_go_within);
}

TEST(StartServer, TakesThePreferredPortOrOneTheSystemPicks) {
  TempFolder temp;
  auto shared = std::make_shared<AppShared>(std::string(test_code), temp.path());
  // A port that was free a moment ago.
  std::uint16_t free_port = 0;
  {
    const Result<Socket> probe = listen_tcp(0, 1);
    ASSERT_TRUE(probe);
    free_port = *local_port(*probe);
  }
  const Result<PhoneServer> preferred = start_server(shared, free_port);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(preferred->port(), free_port);

  // Another program holds the port: the server still starts, elsewhere.
  const Result<Socket> holder = listen_tcp(0, 1);
  ASSERT_TRUE(holder);
  const std::uint16_t held_port = *local_port(*holder);
  const Result<PhoneServer> elsewhere = start_server(shared, held_port);
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere->port(), held_port);
  EXPECT_NE(elsewhere->port(), 0);
  const Result<Socket> socket = connect_tcp(loopback, elsewhere->port());
  ASSERT_TRUE(socket);
  ASSERT_TRUE(send_all(*socket, "GET /" + std::string(test_code) + "/list HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_until_close(*socket).bytes, expected_response("200 OK", "application/json", R"({"files":[]})"));
}

}  // namespace
}  // namespace sorvik::testing

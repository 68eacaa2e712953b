// The connection limits: how many at once, how long a head may take, and a
// refusal that must reach a phone which is still sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

class Connections : public ServerFixture {
 protected:
  const std::string list_ok = expected_response("200 OK", "application/json", R"({"files":[]})");
};

TEST_F(Connections, TheTwentyFifthIsClosedAtOnceAndServedAgainLater) {
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 20s;
  limits.head_deadline = 20s;
  start(limits);
  std::vector<Socket> idle;
  for (int index = 0; index < 24; ++index) idle.push_back(connect());
  ASSERT_TRUE(eventually([&] { return server_->connections() == 24; }));

  const Socket refused = connect();
  ASSERT_TRUE(send_all(refused, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));
  const Received nothing = read_until_close(refused, 3s);
  EXPECT_TRUE(nothing.closed);
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_EQ(server_->connections(), 24u);

  // One of the 24 ends (here it gives up before sending a byte): its slot is free again.
  idle.front().close();
  ASSERT_TRUE(eventually([&] { return server_->connections() == 23; }));
  EXPECT_EQ(get(under("list")), list_ok);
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

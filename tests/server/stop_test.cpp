// Stopping the phone server, as closing the window does, while every
// connection is busy: nothing of it may outlive stop().
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_encoding.hpp"
#include "server_fixture.hpp"
#include "system_support.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

// Uploads kept between pieces are asked for with a key of 32 hexadecimal digits.
std::string key_number(std::size_t number) {
  std::string key = std::to_string(number);
  return std::string(32 - key.size(), '0') + key;
}

// The threads of this process before a server starts. A thread started and
// ended first makes a sanitizer start the thread it keeps on the side, so
// that is not counted as the server's.
std::size_t threads_before_any_server() {
  std::thread([] {}).join();
  return thread_count();
}

std::size_t part_files_in(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (path_to_utf8(entry.path().filename()).ends_with(".part")) ++count;
  }
  return count;
}

// What the busy connections are doing when the server stops.
enum class Busy { plain_upload, piece_of_kept_upload, download };

class StopServer : public ::testing::Test {
 protected:
  // Starts the request of one busy connection and leaves it hanging.
  Socket start(Busy busy, std::size_t index) const {
    const std::string under = "/" + std::string(test_code) + "/";
    switch (busy) {
      case Busy::plain_upload: {
        Socket socket = connect();
        EXPECT_TRUE(send_all(socket, "POST " + under + "upload?name=plain" + std::to_string(index) +
                                         " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p')));
        return socket;
      }
      case Busy::piece_of_kept_upload: {
        Socket socket = connect();
        EXPECT_TRUE(send_all(socket, "POST " + under + "upload?name=piece&key=" + key_number(index) +
                                         "&size=100000&offset=0 HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                                         std::string(1000, 'k')));
        return socket;
      }
      case Busy::download: {
        // A phone that never reads: the server blocks in a send once the buffers are full.
        Socket socket = connect_with_receive_buffer(loopback, port_, 4096);
        EXPECT_TRUE(send_all(socket, "GET " + under + "file/" + std::to_string(large_id_) + " HTTP/1.1\r\n\r\n"));
        return socket;
      }
    }
    return Socket();
  }

  Socket connect() const {
    Result<Socket> socket = connect_tcp(loopback, port_);
    EXPECT_TRUE(socket) << socket.error().text;
    return socket ? std::move(*socket) : Socket();
  }

  TempFolder temp_;
  std::uint16_t port_ = 0;
  std::uint64_t large_id_ = 0;
};

TEST_F(StopServer, EndsTwentyFourBusyConnectionsFreesThePortAndLeavesNothing) {
  const std::size_t threads_before = threads_before_any_server();
  const fs::path received = temp_ / "received";
  auto shared = std::make_shared<AppShared>(std::string(test_code), received);
  const fs::path large = temp_ / "large.bin";
  { std::ofstream(large, std::ios::binary); }
  fs::resize_file(large, 256 << 20);
  ASSERT_TRUE(shared->offer_file(large));
  large_id_ = shared->offered().back().id;

  // The program's own limits: only stop() may end these connections in time.
  Result<PhoneServer> server = start_server(shared, 0);
  ASSERT_TRUE(server) << server.error().text;
  port_ = server->port();

  // A kept upload paused between pieces.
  {
    const Socket paused = connect();
    ASSERT_TRUE(send_all(paused, "POST /" + std::string(test_code) + "/upload?name=paused&key=" + key_number(99) +
                                     "&size=4&offset=0 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"));
    EXPECT_EQ(read_until_close(paused).bytes, expected_response("200 OK", "application/json", R"({"received":2})"));
  }
  ASSERT_TRUE(eventually([&] { return server->connections() == 0; }));

  std::vector<Socket> phones;
  constexpr Busy kinds[] = {Busy::plain_upload, Busy::piece_of_kept_upload, Busy::download};
  for (std::size_t index = 0; index < 24; ++index) phones.push_back(start(kinds[index % 3], index));
  ASSERT_TRUE(eventually([&] { return server->connections() == 24; }));
  // Each upload has its part file: 8 plain, 8 pieces, and the paused one.
  ASSERT_TRUE(eventually([&] { return part_files_in(received) == 17; })) << part_files_in(received);
  EXPECT_EQ(server->kept_uploads(), 9u);

  const auto asked = std::chrono::steady_clock::now();
  server->stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::cout << "stop() with 24 busy connections took " << took.count() << " ms\n";
  EXPECT_LT(took, 2s);

  EXPECT_EQ(server->connections(), 0u);
  EXPECT_EQ(server->kept_uploads(), 0u);
  EXPECT_EQ(part_files_in(received), 0u);
  EXPECT_TRUE(shared->received().empty());
  // A download's client still has to read what was already on its way.
  for (const Socket& phone : phones) EXPECT_TRUE(read_until_close(phone, 5s).closed);
  // Detached threads are gone a moment after they said they were done.
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 1s))
      << thread_count() << " threads, " << threads_before << " before";
  // Stopping twice is harmless.
  server->stop();

  // The port is free at once: another server takes it and serves.
  {
    const Result<Socket> bound = listen_tcp(port_, 1);
    EXPECT_TRUE(bound) << bound.error().text;
  }
  const Result<PhoneServer> second = start_server(shared, port_);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->port(), port_);
  const Socket asking = connect();
  ASSERT_TRUE(send_all(asking, "GET /" + std::string(test_code) + "/list HTTP/1.1\r\n\r\n"));
  const std::string list = read_until_close(asking).bytes;
  EXPECT_NE(list.find("200 OK"), std::string::npos) << list;
}

// A server that goes out of scope stops, even one that never served anyone.
TEST_F(StopServer, IsStoppedWhenItGoes) {
  const std::size_t threads_before = threads_before_any_server();
  auto shared = std::make_shared<AppShared>(std::string(test_code), temp_ / "received");
  {
    const Result<PhoneServer> server = start_server(shared, 0);
    ASSERT_TRUE(server);
    port_ = server->port();
    ASSERT_TRUE(connect().is_open());
  }
  EXPECT_FALSE(connect_tcp(loopback, port_));
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 1s));
}

}  // namespace
}  // namespace sorvik::testing

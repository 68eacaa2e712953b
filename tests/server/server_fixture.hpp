#pragma once
// A phone server on loopback with its own shared state and receive folder,
// and a raw client that sends exact bytes and reads exact bytes back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_state.hpp"
#include "platform/socket.hpp"
#include "server/server.hpp"
#include "support/temp_folder.hpp"
#include "system_support.hpp"

namespace sorvik::testing {

using namespace std::chrono_literals;

inline constexpr Ipv4 loopback = 0x7F000001;
inline constexpr std::string_view test_code = "0123456789abcdef0123456789abcdef";

// The fixed end of every response head, spelled out here on purpose.
inline constexpr std::string_view head_end =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\nConnection: close\r\n\r\n";

inline std::string expected_response(std::string_view status, std::string_view type, std::string_view body,
                                     std::string_view extra = {}) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + std::string(head_end) +
         std::string(body);
}

inline std::string refusal(std::string_view status) {
  return expected_response(status, "text/plain; charset=utf-8", status);
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Dates the file's last write an hour back: a write in the test then moves
// its time even where the system's clock for file times is coarse.
inline void set_back_in_time(const std::filesystem::path& path) {
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

// Overwrites 1 MiB in the middle of a file of at least 2 MiB with other
// bytes; its size stays.
inline void rewrite_in_place(const std::filesystem::path& path) {
  constexpr std::size_t mebibyte = 1 << 20;
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
  file << std::string(mebibyte, 'X');
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(input), {});
}

// Polls `condition` every 10 ms for at most `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What came back on a connection until the server closed it (or the time ran out).
struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the stream (or reset it)
};

// Reads until the server closes, for at most `limit` in all.
inline Received read_until_close(const Socket& socket, std::chrono::milliseconds limit = 5s) {
  Received received;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return received;
    const Result<std::size_t> got = receive(socket, buffer, left);
    if (!got) {
      received.closed = !is_timeout(got.error());
      return received;
    }
    if (*got == 0) {
      received.closed = true;
      return received;
    }
    received.bytes.append(buffer, *got);
  }
}

// Reads exactly `count` bytes (fewer when the stream ends or time runs out).
inline std::string read_exactly(const Socket& socket, std::size_t count, std::chrono::milliseconds limit = 5s) {
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    const Result<std::size_t> got =
        receive(socket, std::span(buffer, std::min(sizeof buffer, count - bytes.size())), left);
    if (!got || *got == 0) break;
    bytes.append(buffer, *got);
  }
  return bytes;
}

class ServerFixture : public ::testing::Test {
 protected:
  // Starts the server; tests that need other limits call it again first thing.
  void start(const ServerLimits& limits = {}) {
    server_.reset();
    shared_ = std::make_shared<AppShared>(std::string(test_code), temp_ / "received");
    Result<PhoneServer> server = start_server(shared_, 0, limits);
    ASSERT_TRUE(server) << server.error().text;
    port_ = server->port();
    server_ = std::move(server).value();
  }

  void SetUp() override { start(fast_limits()); }

  // Kept uploads hold their part files open, and some systems delete no
  // folder with an open file in it: the server drops them before the
  // temporary folder goes.
  ~ServerFixture() override {
    if (server_) server_->stop();
  }

  // The default limits with time-outs short enough for a test.
  static ServerLimits fast_limits() {
    ServerLimits limits;
    limits.socket_timeout = 5s;
    limits.head_deadline = 5s;
    limits.linger_time = 2s;
    return limits;
  }

  Socket connect() const {
    Result<Socket> socket = connect_tcp(loopback, port_);
    EXPECT_TRUE(socket) << socket.error().text;
    return socket ? std::move(*socket) : Socket();
  }

  // Sends the bytes, ends our side and returns everything the server sent.
  std::string exchange(std::string_view request) const {
    const Socket socket = connect();
    EXPECT_TRUE(send_all(socket, request));
    (void)shutdown_sending(socket);
    const Received received = read_until_close(socket);
    EXPECT_TRUE(received.closed);
    return received.bytes;
  }

  std::string get(std::string_view target) const {
    return exchange("GET " + std::string(target) + " HTTP/1.1\r\nHost: phone\r\n\r\n");
  }

  // A target under the current code: under("list") is /C/list.
  static std::string under(std::string_view rest) { return "/" + std::string(test_code) + "/" + std::string(rest); }

  std::string upload(std::string_view query, std::string_view body) const {
    return exchange("POST " + under("upload?" + std::string(query)) +
                    " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
  }

  // Waits until every connection thread has ended.
  bool all_connections_ended() const {
    return eventually([&] { return server_->connections() == 0; });
  }

  std::filesystem::path received_folder() const { return temp_ / "received"; }

  // The send time-out of stalled_phone_thread_lifetime's server.
  static constexpr std::chrono::milliseconds stalled_send_timeout = 1s;

  // Restarts the server with a short send time-out and offers one 256 MiB
  // file (sparse: nothing on the disk), for a phone that asks for it and
  // never reads; its id.
  std::uint64_t start_with_large_offer() {
    ServerLimits limits = fast_limits();
    limits.socket_timeout = stalled_send_timeout;
    start(limits);
    const std::filesystem::path path = temp_ / "large.bin";
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, 256 << 20);
    EXPECT_TRUE(shared_->offer_file(path));
    EXPECT_TRUE(all_connections_ended());
    return shared_->offered().back().id;
  }

  // A phone asks for `target` and never reads; its receive buffer is small
  // and set before it connects, so once the buffers on both sides are full
  // nothing moves. Returns how long the connection thread lived after the
  // request (20 s, the bound waited for, when it never ended).
  std::chrono::milliseconds stalled_phone_thread_lifetime(std::string_view target) {
    const std::size_t threads_before = thread_count();
    const Socket phone = connect_with_receive_buffer(loopback, port_, 4096);
    EXPECT_TRUE(phone.is_open());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(send_all(phone, "GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(eventually([&] { return thread_count() > threads_before; }));
    // Bounded well past the time-outs that a partial send could chain.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 20s));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  }

  TempFolder temp_;
  std::shared_ptr<AppShared> shared_;
  std::optional<PhoneServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace sorvik::testing

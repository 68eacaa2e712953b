// Downloads: the attachment head, sizes taken at opening, files that went
// away or changed type, and the body copy in both of its ways.
#include "server/download.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "platform/open_file.hpp"
#include "platform/path_encoding.hpp"
#include "server_fixture.hpp"
#include "system_support.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

std::string attachment(std::string_view fallback, std::string_view encoded) {
  return "Content-Disposition: attachment; filename=\"" + std::string(fallback) + "\"; filename*=UTF-8''" +
         std::string(encoded) + "\r\n";
}

std::string file_response(std::string_view body, std::string_view fallback, std::string_view encoded) {
  return expected_response("200 OK", "application/octet-stream", body, attachment(fallback, encoded));
}

class Download : public ServerFixture {
 protected:
  // Offers a new file with this name and content; returns its id.
  std::uint64_t offer(const std::string& name, std::string_view content) {
    const fs::path path = temp_ / "offered" / path_from_utf8(name);
    fs::create_directories(path.parent_path());
    write_file(path, content);
    EXPECT_TRUE(shared_->offer_file(path));
    return shared_->offered().back().id;
  }
  std::string download(std::uint64_t id) const { return get(under("file/" + std::to_string(id))); }
};

TEST_F(Download, SendsTheFileAsAnAttachmentUnderItsOwnName) {
  struct Case {
    std::string name;
    std::string fallback;
    std::string encoded;
    bool only_where_names_are_bytes = false;  // Windows forbids '"', '\\' and control characters
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"a\"b\\c.txt", "a_b_c.txt", "a%22b%5Cc.txt", true},
      {"Résumé final.pdf", "R_sum_ final.pdf", "R%C3%A9sum%C3%A9%20final.pdf"},
      {"😀.jpg", "_.jpg", "%F0%9F%98%80.jpg"},
      {"my  file name.txt", "my  file name.txt", "my%20%20file%20name.txt"},
      {"odd\x01\x7f!#$&'()+,;=@[]^`{}~.bin", "odd__!#$&'()+,;=@[]^`{}~.bin",
       "odd%01%7F%21%23%24%26%27%28%29%2B%2C%3B%3D%40%5B%5D%5E%60%7B%7D~.bin", true},
      {"日本.txt", "__.txt", "%E6%97%A5%E6%9C%AC.txt"},
  };
  constexpr bool names_are_bytes = fs::path::preferred_separator == '/';
  for (const Case& item : cases) {
    if (item.only_where_names_are_bytes && !names_are_bytes) continue;
    SCOPED_TRACE(item.name);
    const std::string content = "content of " + item.name;
    EXPECT_EQ(download(offer(item.name, content)), file_response(content, item.fallback, item.encoded));
  }
}

TEST_F(Download, RefusesIdsNotOfferedAndFilesThatAreGone) {
  EXPECT_EQ(download(99), refusal("404 Not Found"));
  const std::uint64_t removed = offer("removed.txt", "x");
  shared_->remove_offered(removed);
  EXPECT_EQ(download(removed), refusal("404 Not Found"));

  const std::uint64_t deleted = offer("deleted.txt", "x");
  fs::remove(temp_ / "offered" / "deleted.txt");
  EXPECT_EQ(download(deleted), refusal("410 Gone"));

  // The path is still there but no longer a file: a folder, or a pipe that
  // would block a plain open for ever.
  const std::uint64_t folder = offer("now-a-folder", "x");
  fs::remove(temp_ / "offered" / "now-a-folder");
  fs::create_directory(temp_ / "offered" / "now-a-folder");
  EXPECT_EQ(download(folder), refusal("410 Gone"));

  const std::uint64_t pipe = offer("now-a-pipe", "x");
  fs::remove(temp_ / "offered" / "now-a-pipe");
  if (make_named_pipe(temp_ / "offered" / "now-a-pipe")) {
    EXPECT_EQ(download(pipe), refusal("410 Gone"));
  }
}

TEST_F(Download, SendsTheSizeAtOpeningNotTheSizeWhenOffered) {
  EXPECT_EQ(download(offer("empty", "")), file_response("", "empty", "empty"));

  const std::uint64_t grown = offer("grown.txt", "abc");
  write_file(temp_ / "offered" / "grown.txt", "abcdefghij");
  EXPECT_EQ(download(grown), file_response("abcdefghij", "grown.txt", "grown.txt"));

  const std::uint64_t shrunk = offer("shrunk.txt", "abcdefghij");
  write_file(temp_ / "offered" / "shrunk.txt", "ab");
  EXPECT_EQ(download(shrunk), file_response("ab", "shrunk.txt", "shrunk.txt"));
}

TEST_F(Download, IgnoresRangeAndOffersTheWholeFile) {
  const std::uint64_t id = offer("whole.txt", "0123456789");
  EXPECT_EQ(exchange("GET " + under("file/+" + std::to_string(id)) + " HTTP/1.1\r\nRange: bytes=2-4\r\n\r\n"),
            file_response("0123456789", "whole.txt", "whole.txt"));
  EXPECT_EQ(get(under("file/00" + std::to_string(id))), file_response("0123456789", "whole.txt", "whole.txt"));
}

TEST_F(Download, GoesOnWhenTheFileIsWithdrawnMidway) {
  std::string content(16 * 1024 * 1024, '\0');
  for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7 / 3);
  const std::uint64_t id = offer("large.bin", content);
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, "GET " + under("file/" + std::to_string(id)) + " HTTP/1.1\r\n\r\n"));
  const std::string first = read_exactly(socket, 4096);
  ASSERT_EQ(first.size(), 4096u);
  shared_->remove_offered(id);
  const Received rest = read_until_close(socket, 20s);
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(first + rest.bytes, file_response(content, "large.bin", "large.bin"));
}

// Once the head has gone out, a file written to ends the connection short
// of its announced length, even when its size stays: a phone must never keep
// a mix of two versions as the whole file.
TEST_F(Download, FileChangedWhileSentEndsTheConnectionShort) {
  struct Case {
    std::string title;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"1 MiB rewritten in place", [](const fs::path& path) { rewrite_in_place(path); }},
      {"grows", [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
  };
  std::string content(20 << 20, '\0');
  for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7 / 3);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.title);
    const std::uint64_t id = offer("changing.bin", content);
    const fs::path path = temp_ / "offered" / "changing.bin";
    set_back_in_time(path);
    // A small receive buffer keeps the server from sending far ahead.
    const Socket phone = connect_with_receive_buffer(loopback, port_, 4096);
    ASSERT_TRUE(phone.is_open());
    ASSERT_TRUE(send_all(phone, "GET " + under("file/" + std::to_string(id)) + " HTTP/1.1\r\n\r\n"));
    const std::string first = read_exactly(phone, 8192);
    ASSERT_EQ(first.size(), 8192u);
    ASSERT_NE(first.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
    const std::size_t body_start = first.find("\r\n\r\n") + 4;
    item.change(path);
    const Received rest = read_until_close(phone, 20s);
    EXPECT_TRUE(rest.closed);
    EXPECT_LT(first.size() - body_start + rest.bytes.size(), content.size());
    shared_->remove_offered(id);
  }
}

// Two ends of one loopback connection.
struct Connection {
  Socket sending;
  Socket receiving;
};

Connection connect_pair() {
  Result<Socket> listener = listen_tcp(0, 1);
  EXPECT_TRUE(listener);
  Result<Socket> client = connect_tcp(loopback, *local_port(*listener));
  Result<Socket> server = accept_connection(*listener);
  EXPECT_TRUE(client && server);
  return Connection{std::move(*server), std::move(*client)};
}

// A phone that asks for a large file and then never reads: its connection
// thread must end one send time-out later, however much each direct send was
// asked to take.
TEST_F(Download, PhoneThatStopsReadingFreesItsThreadAfterTheSendTimeout) {
  const std::uint64_t id = start_with_large_offer();
  const auto lifetime = stalled_phone_thread_lifetime(under("file/" + std::to_string(id)));
  std::cout << "connection thread of a phone that stopped reading lived " << lifetime.count() << " ms (send time-out "
            << stalled_send_timeout.count() << " ms)\n";
  EXPECT_EQ(server_->connections(), 0u);
  // Filling the buffers takes a moment; a second time-out would mean a
  // partial send started the wait afresh.
  EXPECT_LT(lifetime, 2 * stalled_send_timeout);
}

TEST(SendBody, NeverSendsMoreThanTheLengthNorWaitsForBytesThatAreGone) {
  initialize_sockets();
  TempFolder temp;
  const std::string content(300'000, 'q');
  for (const BodyCopy copy : {BodyCopy::direct, BodyCopy::buffered}) {
    struct Case {
      std::size_t length;      // taken at opening
      std::size_t size_later;  // the file's size once opened
      std::size_t expected;
    };
    for (const Case& item : {Case{200'000, 200'000, 200'000}, Case{200'000, 300'000, 200'000},
                             Case{200'000, 50'000, 50'000}, Case{0, 300'000, 0}}) {
      write_file(temp / "body", content.substr(0, item.length));
      Result<OpenFile> file = open_for_reading(temp / "body");
      ASSERT_TRUE(file);
      write_file(temp / "body", content.substr(0, item.size_later));
      Connection connection = connect_pair();
      std::thread sender([&] {
        EXPECT_TRUE(send_body(*file, connection.sending, item.length, copy, 5s));
        connection.sending.close();
      });
      const Received received = read_until_close(connection.receiving);
      sender.join();
      EXPECT_EQ(received.bytes.size(), item.expected) << static_cast<int>(copy) << " " << item.size_later;
    }
  }
}

TEST(SendBody, ReturnsTheErrorWhenThePeerIsGone) {
  initialize_sockets();
  TempFolder temp;
  write_file(temp / "body", std::string(32 * 1024 * 1024, 'e'));
  for (const BodyCopy copy : {BodyCopy::direct, BodyCopy::buffered}) {
    Result<OpenFile> file = open_for_reading(temp / "body");
    ASSERT_TRUE(file);
    Connection connection = connect_pair();
    connection.receiving.close();
    EXPECT_FALSE(send_body(*file, connection.sending, 32 * 1024 * 1024, copy, 5s));
  }
}

}  // namespace
}  // namespace sorvik::testing

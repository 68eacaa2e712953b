// What the window learns of transfers and phones while they happen: uploads
// and downloads with their bytes so far, kept uploads paused between pieces,
// and the phones that asked lately with their device labels. All through
// real connections on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_label.hpp"
#include "core/status.hpp"
#include "server/routes.hpp"
#include "server_fixture.hpp"
#include "system_support.hpp"

namespace sorvik::testing {
namespace {

constexpr Ipv4 second_loopback = loopback + 1;  // 127.0.0.2
constexpr Ipv4 third_loopback = loopback + 2;   // 127.0.0.3

constexpr std::string_view iphone_safari =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Mobile/15E148 Safari/604.1";
constexpr std::string_view android_chrome =
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Mobile "
    "Safari/537.36";

std::string upload_head(std::string_view target, std::uint64_t length) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class TransferProgress : public ServerFixture {
 protected:
  std::vector<TransferInfo> transfers() const { return shared_->transfers.snapshot(); }

  // The one transfer under way; none when there is not exactly one.
  std::optional<TransferInfo> only_transfer() const {
    std::vector<TransferInfo> now = transfers();
    if (now.size() != 1) return std::nullopt;
    return now.front();
  }

  bool no_transfer_left() const {
    return eventually([&] { return transfers().empty(); });
  }

  StatusSnapshot status(std::uint64_t now) const {
    const App app{shared_, port_};
    return status_at(app, std::nullopt, now);
  }

  // One poll of the phone page's list from `source`, with its browser's header.
  void poll_from(Ipv4 source, std::string_view user_agent) const {
    const Socket phone = connect_from(source, loopback, port_);
    ASSERT_TRUE(phone.is_open());
    ASSERT_TRUE(
        send_all(phone, "GET " + under("list") + " HTTP/1.1\r\nUser-Agent: " + std::string(user_agent) + "\r\n\r\n"));
    const Received answer = read_until_close(phone);
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << answer.bytes;
  }

  std::uint64_t offer_sparse(std::string_view name, std::uint64_t size) {
    const std::filesystem::path path = temp_ / std::string(name);
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, size);
    EXPECT_TRUE(shared_->offer_file(path));
    return shared_->offered().back().id;
  }
};

// An upload sent a chunk at a time shows each chunk as it lands, with its
// folder path and a speed; once saved it is in the received list and its
// line is gone. One cut off mid-way is simply gone.
TEST_F(TransferProgress, UploadMovesThenLandsInReceivedOrIsGone) {
  constexpr std::size_t chunk = 64 * 1024;
  constexpr std::size_t chunks = 4;
  const std::string body(chunk * chunks, 'u');
  const struct {
    const char* label;
    bool completes;
  } cases[] = {{"complete", true}, {"cut off", false}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.label);
    const std::size_t received_before = shared_->received().size();
    Socket phone = connect();
    ASSERT_TRUE(send_all(phone, upload_head(under("upload?name=clip.bin&folder=trip%2Fday1"), body.size())));
    const std::size_t sent_chunks = item.completes ? chunks : chunks - 1;
    std::uint64_t fastest = 0;
    for (std::size_t index = 0; index < sent_chunks; ++index) {
      ASSERT_TRUE(send_all(phone, std::string_view(body).substr(index * chunk, chunk)));
      const std::uint64_t expected = (index + 1) * chunk;
      if (index + 1 == chunks) break;  // the last one ends it
      ASSERT_TRUE(eventually([&] {
        const std::optional<TransferInfo> seen = only_transfer();
        return seen && seen->bytes == expected;
      })) << "after chunk "
          << index;
      const TransferInfo seen = *only_transfer();
      EXPECT_EQ(seen.direction, TransferDirection::upload);
      EXPECT_EQ(seen.name, "trip/day1/clip.bin");
      EXPECT_EQ(seen.size, body.size());
      EXPECT_FALSE(seen.paused);
      std::this_thread::sleep_for(600ms);  // past the speed's shortest interval
      fastest = std::max(fastest, only_transfer()->speed);
    }
    EXPECT_GT(fastest, 0U);
    if (item.completes) {
      (void)shutdown_sending(phone);
      EXPECT_TRUE(read_until_close(phone).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
      EXPECT_TRUE(no_transfer_left());
      ASSERT_EQ(shared_->received().size(), received_before + 1);
      EXPECT_EQ(shared_->received().front().name, "trip/day1/clip.bin");
    } else {
      phone = Socket();  // closed: the body ends short
      EXPECT_TRUE(no_transfer_left());
      EXPECT_EQ(shared_->received().size(), received_before);
    }
  }
}

// An upload in pieces is paused between them, with its bytes kept, and
// moves on with the next piece; saved whole it lands in the received list.
// "New code" drops a paused one, and its line goes with it.
TEST_F(TransferProgress, KeptUploadPausesBetweenPieces) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string body = "first half|second half";
  const std::string query = "name=notes.txt&key=" + key + "&size=" + std::to_string(body.size());
  EXPECT_EQ(upload(query + "&offset=0", body.substr(0, 11)),
            expected_response("200 OK", "application/json", "{\"received\":11}"));
  const std::optional<TransferInfo> paused = only_transfer();
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_EQ(paused->name, "notes.txt");
  EXPECT_EQ(paused->bytes, 11U);
  EXPECT_EQ(paused->size, body.size());
  EXPECT_EQ(paused->speed, 0U);
  EXPECT_EQ(paused->idle, 0U);
  // The window's text for it.
  const std::string json = status(now_secs()).to_json();
  EXPECT_NE(json.find("\"transfers\":[{\"id\":" + std::to_string(paused->id) +
                      ",\"direction\":\"upload\",\"name\":\"notes.txt\",\"bytes\":11,\"size\":22,\"speed\":0,"
                      "\"paused\":true,\"idle\":0}]"),
            std::string::npos)
      << json;

  EXPECT_TRUE(upload(query + "&offset=11", body.substr(11)).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(no_transfer_left());
  ASSERT_EQ(shared_->received().size(), 1U);
  EXPECT_EQ(shared_->received().front().name, "notes.txt");

  // Paused, then dropped by a new code.
  const std::string other = "fedcba9876543210fedcba9876543210";
  EXPECT_EQ(upload("name=gone.txt&key=" + other + "&size=8&offset=0", "1234"),
            expected_response("200 OK", "application/json", "{\"received\":4}"));
  ASSERT_TRUE(only_transfer());
  EXPECT_TRUE(only_transfer()->paused);
  shared_->replace_code("ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(no_transfer_left());
  EXPECT_EQ(shared_->received().size(), 1U);
}

// A phone reading a download slowly sees it listed with the bytes sent so
// far of the whole, by the file's name or the archive's; the line goes
// when the download ends.
TEST_F(TransferProgress, DownloadShowsBytesSentOfTotal) {
  constexpr std::uint64_t size = 16 << 20;
  const std::uint64_t id = offer_sparse("film.bin", size);
  const struct {
    std::string target;
    std::string name;
  } cases[] = {{"file/" + std::to_string(id), "film.bin"}, {"zip", "Sorvik.zip"}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.target);
    const Socket phone = connect_with_receive_buffer(loopback, port_, 4096);
    ASSERT_TRUE(phone.is_open());
    ASSERT_TRUE(send_all(phone, "GET " + under(item.target) + " HTTP/1.1\r\n\r\n"));
    // The first bytes arrive, then the phone stops reading: the rest waits.
    EXPECT_EQ(read_exactly(phone, 4096).size(), 4096U);
    ASSERT_TRUE(eventually([&] {
      const std::optional<TransferInfo> seen = only_transfer();
      return seen && seen->bytes > 0;
    }));
    const TransferInfo seen = *only_transfer();
    EXPECT_EQ(seen.direction, TransferDirection::download);
    EXPECT_EQ(seen.name, item.name);
    EXPECT_GE(seen.size, size);  // an archive adds its records
    EXPECT_LT(seen.bytes, seen.size);
    // Read on: the count grows to the whole, then the line goes.
    std::uint64_t taken = 4096;
    std::uint64_t last_bytes = seen.bytes;
    bool grew = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    char buffer[65536];
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      const Result<std::size_t> got = receive(phone, buffer, 5s);
      if (!got || *got == 0) break;
      taken += *got;
      if (const std::optional<TransferInfo> now = only_transfer()) {
        grew = grew || now->bytes > last_bytes;
        last_bytes = now->bytes;
      }
    }
    EXPECT_TRUE(grew);
    EXPECT_GE(taken, seen.size);
    EXPECT_TRUE(no_transfer_left());
  }
}

// Two phones at two addresses are listed with their labels; one that stops
// asking is gone after phone_gone_secs, the other stays while it asks.
TEST_F(TransferProgress, PhonesAreListedByAddressAndLeaveWhenTheyStopAsking) {
  if (!connect_from(third_loopback, loopback, port_).is_open()) {
    GTEST_SKIP() << "this system gives no connection from 127.0.0.2 and after";
  }
  poll_from(second_loopback, iphone_safari);
  const std::uint64_t first_seen = now_secs();
  poll_from(third_loopback, android_chrome);
  const std::string both = status(now_secs()).to_json();
  EXPECT_NE(both.find("\"phones\":[{\"address\":\"127.0.0.2\",\"label\":\"iPhone \xC2\xB7 Safari\",\"seen\":0},"
                      "{\"address\":\"127.0.0.3\",\"label\":\"Android \xC2\xB7 Chrome\",\"seen\":0}]"),
            std::string::npos)
      << both;
  // The Android phone asks again a second later; the iPhone does not.
  ASSERT_TRUE(eventually([&] { return now_secs() > first_seen; }, 3s));
  poll_from(third_loopback, android_chrome);
  const StatusSnapshot later = status(first_seen + phone_gone_secs);
  ASSERT_EQ(later.phones.size(), 1U);
  EXPECT_EQ(later.phones.front().address, third_loopback);
  EXPECT_EQ(later.phones.front().label, "Android \xC2\xB7 Chrome");
  EXPECT_TRUE(status(now_secs() + phone_gone_secs).phones.empty());
}

// A header written to harm the window reaches the snapshot only as a short
// label of plain characters: no control characters, never longer than the
// limit, markup kept as text inside a JSON string.
TEST_F(TransferProgress, HostileUserAgentBecomesAShortPlainLabel) {
  const struct {
    std::string user_agent;
    std::string label;
  } cases[] = {
      {"<img src=x onerror=alert(1)>", "<img"},
      {"\x01\x1b[2J\x7f<b>bold</b>", "[2J<b>bold<"},
      {std::string(12000, 'A'), std::string(device_label_limit, 'A')},
      {"\"};alert(1);//", "\"};alert(1);"},
      {"", "Unknown browser"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.label);
    start(fast_limits());
    poll_from(loopback, item.user_agent);
    const nlohmann::json snapshot = nlohmann::json::parse(status(now_secs()).to_json());
    ASSERT_EQ(snapshot["phones"].size(), 1U);
    const std::string label = snapshot["phones"][0]["label"];
    EXPECT_EQ(label, item.label);
    EXPECT_LE(label.size(), device_label_limit);
    for (const char byte : label) EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f);
  }
}

}  // namespace
}  // namespace sorvik::testing

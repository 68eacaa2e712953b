// Replays public request vectors (raw bytes, read from the shared folder
// beside the clone at test time): whatever comes in, the server neither
// crashes nor hangs, answers with one complete response or closes cleanly,
// and answers every head with a Transfer-Encoding header with 400.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "server/parsing.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

std::string decode_base64(std::string_view text) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char letter : text) {
    const std::size_t value = alphabet.find(letter);
    if (value == std::string_view::npos) continue;  // padding
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// True when the head, as this server splits it into lines, is valid UTF-8
// and holds a Transfer-Encoding header: such a request must get 400.
bool head_has_transfer_encoding(std::string_view raw) {
  bool found = false;
  bool first = true;
  while (!raw.empty()) {
    const std::size_t line_feed = raw.find('\n');
    std::string_view line = raw.substr(0, line_feed == std::string_view::npos ? raw.size() : line_feed + 1);
    raw.remove_prefix(line.size());
    if (!is_valid_utf8(line)) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (!first && colon != std::string_view::npos &&
        equal_ignoring_ascii_case(line.substr(0, colon), "Transfer-Encoding")) {
      found = true;
    }
    first = false;
  }
  return found;
}

// Empty, or one response whose body has exactly the announced length.
::testing::AssertionResult is_complete_response(const std::string& bytes) {
  if (bytes.empty()) return ::testing::AssertionSuccess();
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || head_end == std::string::npos) {
    return ::testing::AssertionFailure() << "no response head in " << bytes;
  }
  const std::string_view head = std::string_view(bytes).substr(0, head_end);
  const std::size_t length_at = head.find("\r\nContent-Length: ");
  if (length_at == std::string_view::npos) return ::testing::AssertionFailure() << "no length in " << bytes;
  const std::string_view length_text = head.substr(length_at + 18, head.find("\r\n", length_at + 2) - length_at - 18);
  const auto length = parse_unsigned_decimal(length_text);
  if (!length || bytes.size() - head_end - 4 != *length) {
    return ::testing::AssertionFailure() << "body is not " << length_text << " bytes: " << bytes;
  }
  return ::testing::AssertionSuccess();
}

class Vectors : public ServerFixture {};

TEST_F(Vectors, EveryRequestGetsOneCompleteAnswerOrACleanClose) {
  const fs::path folder = SORVIK_VECTORS_DIR;
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no request vectors at " << folder;
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 1s;
  limits.head_deadline = 1s;
  limits.linger_time = 300ms;
  start(limits);

  std::size_t replayed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::istringstream lines(read_file(entry.path()));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      const nlohmann::json vector = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(vector.is_discarded()) << entry.path();
      const std::string raw = decode_base64(vector.value("raw_b64", ""));
      SCOPED_TRACE(entry.path().filename().string() + ":" + std::to_string(vector.value("line", 0)) + " " +
                   vector.value("title", ""));
      const Socket socket = connect();
      (void)send_all(socket, raw);
      (void)shutdown_sending(socket);
      const Received received = read_until_close(socket, 5s);
      EXPECT_TRUE(received.closed);
      EXPECT_TRUE(is_complete_response(received.bytes));
      if (head_has_transfer_encoding(raw)) {
        EXPECT_EQ(received.bytes, refusal("400 Bad Request"));
      }
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
  EXPECT_TRUE(all_connections_ended());
}

}  // namespace
}  // namespace sorvik::testing

// The request-head reader, fed from text: each raw head whole and cut into
// pieces at random places, since the network may split it anywhere.
#include "server/http.hpp"

#include <gtest/gtest.h>

#include <random>

namespace sorvik {
namespace {

// Hands out the text in the given piece sizes (the rest at once after the
// last), then the end of the stream, or an error when `fail_at_end` is set.
class TextSource final : public ByteSource {
 public:
  // With no pieces given, each call hands out as much as the buffer holds.
  TextSource(std::string text, std::vector<std::size_t> pieces, bool fail_at_end = false)
      : text_(std::move(text)), pieces_(std::move(pieces)), fail_at_end_(fail_at_end) {}

  Result<std::size_t> receive(std::span<char> buffer, std::optional<SteadyTime>) override {
    // Tested before the pieces, so an empty text ends or fails on the first call. Both answers
    // repeat on every further call.
    if (position_ == text_.size()) {
      if (fail_at_end_) return Error{"connection reset", 104};
      return std::size_t{0};
    }
    std::size_t size = text_.size() - position_;
    // Each call uses up one piece, even when the buffer is smaller and cuts it. Ten bytes with
    // pieces {4} arrive as 4 and then 6, given a large enough buffer.
    if (next_piece_ < pieces_.size()) size = std::min(size, pieces_[next_piece_++]);
    size = std::min(size, buffer.size());
    std::copy_n(text_.data() + position_, size, buffer.data());
    position_ += size;
    return size;
  }

 private:
  std::string text_;
  std::vector<std::size_t> pieces_;
  bool fail_at_end_;
  std::size_t position_ = 0;
  std::size_t next_piece_ = 0;
};

// Draws sizes from 1 to 40, or to the length if that is less, until they cover the text; the last
// may overshoot, which TextSource cuts. Length 0 gives no pieces, and the inner max keeps the
// upper bound at 1, since the distribution needs a range that is not reversed. The fixed seed
// makes a failing cut repeatable.
std::vector<std::size_t> random_pieces(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> size(1, std::max<std::size_t>(1, std::min<std::size_t>(length, 40)));
  std::vector<std::size_t> pieces;
  for (std::size_t total = 0; total < length;) {
    pieces.push_back(size(generator));
    total += pieces.back();
  }
  return pieces;
}

constexpr std::size_t head_limit = 16384;
// TextSource ignores the time it is given, so the source itself never waits or times out.
constexpr std::chrono::milliseconds head_deadline{30'000};

// The three levels of read_request's result: a value, an empty optional inside a success, and an
// error.
enum class Outcome { request, malformed, read_failure };

struct Parsed {
  Outcome outcome = Outcome::read_failure;
  Request request;
  std::string body;  // what the request reader still hands out after the head
};

// Runs one head through a fresh source and reader, then drains that same reader, which shows where
// the head stopped. The drain goes to the end of the stream and does not heed Content-Length.
Parsed parse(const std::string& raw, std::vector<std::size_t> pieces, bool fail_at_end = false) {
  TextSource source(raw, std::move(pieces), fail_at_end);
  RequestReader reader(source);
  const Result<std::optional<Request>> head = read_request(reader, head_limit, head_deadline);
  Parsed parsed;
  // The outcome already starts as read_failure, so nothing needs setting here.
  if (!head) return parsed;
  if (!*head) {
    parsed.outcome = Outcome::malformed;
    return parsed;
  }
  parsed.outcome = Outcome::request;
  parsed.request = **head;
  char buffer[64];
  for (;;) {
    const Result<std::size_t> got = reader.read(buffer);
    // An error while draining only ends the body. The outcome stays request, on which the test of
    // errors after a complete head relies.
    if (!got || *got == 0) break;
    parsed.body.append(buffer, *got);
  }
  return parsed;
}

// Parses whole and in random pieces; every way must give the same result.
Parsed parse_every_way(const std::string& raw, bool fail_at_end = false) {
  // The uncut parse is the yardstick: callers check only this result against their tables, and the
  // loop ties the cut parses to it. For a refused head the request fields keep their defaults on
  // both sides, so comparing them does no harm.
  const Parsed whole = parse(raw, {}, fail_at_end);
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const Parsed cut = parse(raw, random_pieces(raw.size(), seed), fail_at_end);
    EXPECT_EQ(cut.outcome, whole.outcome) << "seed " << seed;
    EXPECT_EQ(cut.request.method, whole.request.method) << "seed " << seed;
    EXPECT_EQ(cut.request.path, whole.request.path) << "seed " << seed;
    EXPECT_EQ(cut.request.query, whole.request.query) << "seed " << seed;
    EXPECT_EQ(cut.request.content_length, whole.request.content_length) << "seed " << seed;
    EXPECT_EQ(cut.request.expect_continue, whole.request.expect_continue) << "seed " << seed;
    EXPECT_EQ(cut.body, whole.body) << "seed " << seed;
  }
  return whole;
}

// The last three fields count only when the outcome is request; elsewhere they are left empty and
// not compared.
struct LineCase {
  const char* raw;
  Outcome outcome;
  const char* method;
  const char* path;
  const char* query;
};

// Lines end at LF, and all CRs just before it are dropped. The first two spaces divide the request
// line, so "GET  HTTP/1.1" has an empty path and "banana split" passes as the version, while tabs
// divide nothing. The first '?' starts the query: "/x/a?b?c" gives "/x/a" and "b?c". Percent
// escapes stay as they are. A head that stops before its blank line is malformed, but invalid
// UTF-8 counts as a read failure.
TEST(ReadRequest, RequestLineAndTarget) {
  const LineCase cases[] = {
      {"GET /x/ HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/ HTTP/1.1\n\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/ HTTP/1.1\r\r\n\r\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/ HTTP/1.1\n\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/list?t=5 HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/x/list", "t=5"},
      {"GET /x/a?b?c HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/x/a", "b?c"},
      {"GET /x/? HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/ banana split\r\n\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET /x/ \r\n\r\n", Outcome::request, "GET", "/x/", ""},
      {"GET  HTTP/1.1\r\n\r\n", Outcome::request, "GET", "", ""},
      {"get /a\tb HTTP/1.1\r\n\r\n", Outcome::request, "get", "/a\tb", ""},
      {"GET /%41 HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/%41", ""},
      {"GET\t/x/\tHTTP/1.1\r\n\r\n", Outcome::malformed, "", "", ""},
      {"GET /x/\r\n\r\n", Outcome::malformed, "", "", ""},
      {"GET\r\n\r\n", Outcome::malformed, "", "", ""},
      {"\r\n", Outcome::malformed, "", "", ""},
      {"\n", Outcome::malformed, "", "", ""},
      {"", Outcome::malformed, "", "", ""},
      {"GET /x/ HTTP/1.1\r\nHost: a\r\n", Outcome::malformed, "", "", ""},
      {"GET /x/ HTTP/1.1", Outcome::malformed, "", "", ""},
      {"GET /\xFF HTTP/1.1\r\n\r\n", Outcome::read_failure, "", "", ""},
      {"GET /x/ HTTP/1.1\r\nUser-Agent: \xC3\x28\r\n\r\n", Outcome::read_failure, "", "", ""},
      {"GET /x/ HTTP/1.1\r\nX: \xED\xA0\x80\r\n\r\n", Outcome::read_failure, "", "", ""},
      {"GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n", Outcome::request, "GET", "/caf\xC3\xA9", ""},
  };
  for (const LineCase& item : cases) {
    // Printed with escapes, so that CR, LF and tabs can be told apart in a failure message.
    SCOPED_TRACE(::testing::PrintToString(std::string(item.raw)));
    const Parsed parsed = parse_every_way(item.raw);
    ASSERT_EQ(parsed.outcome, item.outcome);
    if (item.outcome != Outcome::request) continue;
    EXPECT_EQ(parsed.request.method, item.method);
    EXPECT_EQ(parsed.request.path, item.path);
    EXPECT_EQ(parsed.request.query, item.query);
    // A missing length must stay distinct from a stated length of 0.
    EXPECT_EQ(parsed.request.content_length, std::nullopt);
    EXPECT_FALSE(parsed.request.expect_continue);
  }
}

struct HeaderCase {
  const char* headers;  // header lines, each ending in CR LF
  Outcome outcome;
  std::optional<std::uint64_t> content_length;
  bool expect_continue;
};

// Names match in any case but must touch both line start and colon, so "Content-Length : 3" is an
// unknown header and is ignored. A length may have one plus sign and leading zeros, up to
// 18446744073709551615; one more is malformed. Two lengths are malformed even when equal, and so
// is any Transfer-Encoding. Of several Expect lines the last decides.
TEST(ReadRequest, HeaderLines) {
  // The no-break space before 12 stands in a string literal of its own: written together, the
  // digits would be read as part of the hex escape.
  const HeaderCase cases[] = {
      {"Content-Length: 5\r\n", Outcome::request, 5, false},
      {"Content-Length: +5\r\n", Outcome::request, 5, false},
      {"Content-Length: 007\r\n", Outcome::request, 7, false},
      {"Content-Length:   12   \r\n", Outcome::request, 12, false},
      {"Content-Length:\t12\t\r\n", Outcome::request, 12, false},
      {"Content-Length:12\r\n", Outcome::request, 12, false},
      {"Content-Length: \xC2\xA0"
       "12\xE3\x80\x80\r\n",
       Outcome::request, 12, false},
      {"Content-Length: 0\r\n", Outcome::request, 0, false},
      {"Content-Length: 18446744073709551615\r\n", Outcome::request, 18446744073709551615u, false},
      {"CONTENT-LENGTH: 3\r\n", Outcome::request, 3, false},
      {"content-length: 3\r\n", Outcome::request, 3, false},
      {"Content-Length : 3\r\n", Outcome::request, std::nullopt, false},
      {" Content-Length: 3\r\n", Outcome::request, std::nullopt, false},
      {"Content-Length 3\r\n", Outcome::request, std::nullopt, false},
      {"Content-Length: -0\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: -5\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 1 2\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 0x10\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: \r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length:\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: +\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: -\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: ++5\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 5,5\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 18446744073709551616\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 99999999999999999999\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 5\r\ncontent-length: 6\r\n", Outcome::malformed, std::nullopt, false},
      {"Transfer-Encoding: chunked\r\n", Outcome::malformed, std::nullopt, false},
      {"Transfer-Encoding: identity\r\n", Outcome::malformed, std::nullopt, false},
      {"transfer-encoding:\r\n", Outcome::malformed, std::nullopt, false},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", Outcome::malformed, std::nullopt, false},
      {"Transfer-Encoding : chunked\r\n", Outcome::request, std::nullopt, false},
      {"Expect: 100-continue\r\n", Outcome::request, std::nullopt, true},
      {"Expect: 100-CONTINUE\r\n", Outcome::request, std::nullopt, true},
      {"expect:   100-Continue  \r\n", Outcome::request, std::nullopt, true},
      {"Expect: 100-continue, foo\r\n", Outcome::request, std::nullopt, false},
      {"Expect: 100-continue\r\nExpect: nothing\r\n", Outcome::request, std::nullopt, false},
      {"Expect: nothing\r\nExpect: 100-continue\r\n", Outcome::request, std::nullopt, true},
      {"Expect : 100-continue\r\n", Outcome::request, std::nullopt, false},
      {"No colon here\r\nHost: a:b\r\n", Outcome::request, std::nullopt, false},
      {": empty name\r\n", Outcome::request, std::nullopt, false},
  };
  for (const HeaderCase& item : cases) {
    // The header text brings its own line ends, so the last CR LF forms the blank line that ends
    // the head.
    const std::string raw = std::string("POST /c/upload?name=a HTTP/1.1\r\n") + item.headers + "\r\n";
    SCOPED_TRACE(::testing::PrintToString(raw));
    const Parsed parsed = parse_every_way(raw);
    ASSERT_EQ(parsed.outcome, item.outcome);
    if (item.outcome != Outcome::request) continue;
    EXPECT_EQ(parsed.request.content_length, item.content_length);
    EXPECT_EQ(parsed.request.expect_continue, item.expect_continue);
  }
}

// A head of `size` bytes in all, blank line included.
std::string head_of_size(std::size_t size) {
  // The fixed parts take 26 and 4 bytes, so size must be at least 30; below that the unsigned
  // subtraction would wrap. A size of 16384 gives 16354 fill bytes.
  const std::string start = "GET /x/ HTTP/1.1\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(ReadRequest, HeadLimitCountsTheWholeHead) {
  EXPECT_EQ(parse_every_way(head_of_size(head_limit)).outcome, Outcome::request);
  EXPECT_EQ(parse_every_way(head_of_size(head_limit + 1)).outcome, Outcome::malformed);

  // Many short lines add up the same way.
  std::string lines = "GET /x/ HTTP/1.1\r\n";
  while (lines.size() + 6 <= head_limit - 100) lines += "A: b\r\n";
  // The loop stops at 16284 bytes. The 2 keeps room for the blank line and the 5 covers "B: " with
  // its CR LF, so 93 fill bytes bring the lines to 16382 and the whole head to 16384.
  lines += "B: " + std::string(head_limit - 2 - lines.size() - 5, 'b') + "\r\n";
  EXPECT_EQ(lines.size() + 2, head_limit);
  EXPECT_EQ(parse_every_way(lines + "\r\n").outcome, Outcome::request);
  // The extra CR would be dropped from the blank line, yet it makes 16385 bytes: the limit counts
  // raw bytes, not the text left after trimming.
  EXPECT_EQ(parse_every_way(lines + "\r\r\n").outcome, Outcome::malformed);

  // A line that never ends is cut at the limit.
  EXPECT_EQ(parse_every_way("GET /" + std::string(head_limit * 2, 'x')).outcome, Outcome::malformed);
}

TEST(ReadRequest, BodyBytesThatCameWithTheHeadStayForTheBody) {
  // The line feed inside the body shows that line handling stops with the head.
  const Parsed parsed = parse_every_way("POST /c/upload HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello\nworld");
  ASSERT_EQ(parsed.outcome, Outcome::request);
  EXPECT_EQ(parsed.body, "hello\nworld");

  // The head ends at the first blank line; what follows is not read as head.
  const Parsed two = parse_every_way("GET /a HTTP/1.1\n\nGET /b HTTP/1.1\n\n");
  ASSERT_EQ(two.outcome, Outcome::request);
  EXPECT_EQ(two.request.path, "/a");
  // The whole second request comes out as body although no length was announced, because parse()
  // drains the reader.
  EXPECT_EQ(two.body, "GET /b HTTP/1.1\n\n");
}

TEST(ReadRequest, SocketErrorsAreReadFailures) {
  // A head cut off by a plain end of stream is malformed; the same cut with a socket error must be
  // told apart as a read failure.
  EXPECT_EQ(parse_every_way("GET /x/ HTTP/1.1\r\nHost: a", true).outcome, Outcome::read_failure);
  EXPECT_EQ(parse_every_way("", true).outcome, Outcome::read_failure);
  // Once the head is complete, a later error belongs to the body.
  EXPECT_EQ(parse_every_way("GET /x/ HTTP/1.1\r\n\r\n", true).outcome, Outcome::request);
}

TEST(RequestReader, SkipDropsBufferedBytesFirstAndStopsAtTheEnd) {
  TextSource source("0123456789", {4});
  RequestReader reader(source);
  std::string line;
  // Without any LF, read_line joins both pieces and succeeds at the end of the stream with what it
  // has.
  ASSERT_TRUE(reader.read_line(line, 100, std::nullopt));
  EXPECT_EQ(line, "0123456789");
  EXPECT_EQ(reader.consumed(), 10u);
  // Nothing is left, so skip reports 0 bytes dropped and no error.
  EXPECT_EQ(reader.skip(5, std::nullopt), 0u);
  EXPECT_TRUE(reader.ended());

  TextSource longer(std::string(5000, 'z'), {100, 3000});
  RequestReader second(longer);
  // 3050 does not fall on the end of a given piece (100, then 3100), so skip must stop in the
  // middle of what has arrived and keep the rest. The next call asks for more than remains and
  // gets 5000 - 3050 = 1950.
  EXPECT_EQ(second.skip(3050, std::nullopt), 3050u);
  EXPECT_EQ(second.skip(10'000, std::nullopt), 1950u);
  EXPECT_EQ(second.consumed(), 5000u);
}

}  // namespace
}  // namespace sorvik

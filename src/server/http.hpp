#pragma once
// The server's own small HTTP/1.1 layer: one request head per connection,
// responses in one fixed format, no keep-alive. Everything here runs on the
// connection's thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"

namespace sorvik {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view http_ok = "200 OK";
inline constexpr std::string_view http_bad_request = "400 Bad Request";
inline constexpr std::string_view http_not_found = "404 Not Found";
inline constexpr std::string_view http_conflict = "409 Conflict";
inline constexpr std::string_view http_gone = "410 Gone";
inline constexpr std::string_view http_length_required = "411 Length Required";
inline constexpr std::string_view http_content_too_large = "413 Content Too Large";
inline constexpr std::string_view http_could_not_save = "500 Could Not Save";
inline constexpr std::string_view plain_text_type = "text/plain; charset=utf-8";
inline constexpr std::string_view json_type = "application/json";

// The one interim response; only routes that take a body send it
// (RequestReader::accept_body).
inline constexpr std::string_view continue_response = "HTTP/1.1 100 Continue\r\n\r\n";

// Every transfer (head reading, upload, download fallback) moves bytes in
// chunks of this size.
inline constexpr std::size_t transfer_buffer_size = 8192;

// A refused body is read and dropped up to this many bytes.
inline constexpr std::uint64_t discard_limit = 1048576;

// One parsed request head. Nothing in it is percent-decoded.
struct Request {
  std::string method;
  std::string path;   // target up to its first "?"
  std::string query;  // target after its first "?", empty without one
  std::optional<std::uint64_t> content_length;
  bool expect_continue = false;
  // As the client sent it, within the head's limit; outside input, only
  // ever turned into a device label.
  std::string user_agent;
  // The peer's IPv4 address; set by the connection, not read from the head.
  std::uint32_t peer = 0;
  // When the head deadline runs out. A refused body is dropped until then at
  // the latest: a client without the code must not hold a connection longer
  // by trickling its body than by trickling its head.
  SteadyTime deadline{};
};

// Where the request reader's bytes come from: the connection, or text in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Receives up to buffer.size() bytes; 0 when the peer ended the stream.
  // With `until`, the wait for the first byte ends then at the latest (an error).
  virtual Result<std::size_t> receive(std::span<char> buffer, std::optional<SteadyTime> until) = 0;
};

// The connection as a byte source: each receive waits at most the socket
// time-out, and never past `until`.
class SocketSource final : public ByteSource {
 public:
  SocketSource(const Socket& socket, std::chrono::milliseconds timeout) : socket_(socket), timeout_(timeout) {}
  Result<std::size_t> receive(std::span<char> buffer, std::optional<SteadyTime> until) override;

 private:
  const Socket& socket_;
  std::chrono::milliseconds timeout_;
};

// The connection's buffered reader of its one request: the head is read
// from it, and the body follows from the same buffer, so body bytes that
// came with the head are never lost.
class RequestReader {
 public:
  explicit RequestReader(ByteSource& source) : source_(source) {}

  // Appends bytes up to and including the next LF to `line`, never more than
  // `limit` bytes in all; stops early when the stream ends. An error leaves
  // in `line` what had come.
  Result<void> read_line(std::string& line, std::size_t limit, std::optional<SteadyTime> until);

  // Reads up to buffer.size() bytes, buffered ones first; 0 at end of stream.
  Result<std::size_t> read(std::span<char> buffer);

  // Reads and drops up to `count` bytes; stops at end of stream, at an error
  // or at `until`. Returns how many were dropped.
  std::uint64_t skip(std::uint64_t count, std::optional<SteadyTime> until);

  // Set by the step before every route when the client waits for "100
  // Continue" before it sends its body; `writer` is where that goes.
  void await_continue(const Socket& writer) { continue_writer_ = &writer; }
  // A route takes the body: the client, if it waits, now hears "100
  // Continue" (once). Called before the body is read, after every check
  // that can refuse it without reading it.
  Result<void> accept_body();

  // Bytes handed out or dropped so far, the head included.
  std::uint64_t consumed() const { return consumed_; }
  bool has_buffered() const { return start_ != end_; }
  // True once the peer ended its stream.
  bool ended() const { return ended_; }

 private:
  // Refills the empty buffer; false at end of stream.
  Result<bool> fill(std::optional<SteadyTime> until);

  ByteSource& source_;
  std::array<char, transfer_buffer_size> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;
  bool ended_ = false;
  const Socket* continue_writer_ = nullptr;  // set while "100 Continue" is owed
};

// Reads one request head within `head_limit` bytes and `head_deadline`.
// Result: the request; none when the head is malformed (answer 400); an
// error on a read failure (a socket error or time-out, a line that is not
// UTF-8, the deadline running out in the middle of a line), which gets no answer.
Result<std::optional<Request>> read_request(RequestReader& reader, std::size_t head_limit,
                                            std::chrono::milliseconds head_deadline);

// Writes the response head; `extra_headers` are complete lines ending in CR LF.
Result<void> write_head(const Socket& writer, std::string_view status, std::string_view content_type,
                        std::uint64_t length, std::string_view extra_headers);

// Writes a whole response whose body is in memory.
Result<void> respond(const Socket& writer, std::string_view status, std::string_view content_type,
                     std::string_view body);

// A refusal: the status text as a plain-text body.
Result<void> refuse(const Socket& writer, std::string_view status);

// Reads and drops up to 1 MiB of a refused body, until `until` at the
// latest; errors end it silently.
void discard_body(RequestReader& reader, std::optional<std::uint64_t> content_length, SteadyTime until);

// After an answer that left request bytes unread: ends our side and keeps
// dropping what the peer still sends, for `time` or `limit` bytes at most,
// so that closing does not reset the connection before the peer read the answer.
void close_lingering(const Socket& writer, RequestReader& reader, std::chrono::milliseconds time, std::uint64_t limit);

}  // namespace sorvik

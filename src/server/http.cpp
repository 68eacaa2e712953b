/*
 * Turns a connection's bytes into one parsed request and sends back answers that close the
 * connection. read_request pulls lines through the reader until a blank one, then parse_head
 * splits the first line and hands the rest to apply_header. The body is read afterwards through
 * the same reader, whose buffer may already hold its start. Answers share one head builder. After
 * a refusal, what is left of the body can be dropped through the reader, within a byte count and a
 * time.
 */
#include "server/http.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "server/parsing.hpp"

namespace sorvik {
namespace {

using std::chrono::steady_clock;

// Lines 5 to 10 of every response head.
constexpr std::string_view fixed_head_end =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"
    "Connection: close\r\n"
    "\r\n";
// Counts every byte, the closing blank line included, so an edit to the headers above does not
// build until this number follows.
static_assert(fixed_head_end.size() == 178);

// The extra headers go in unchanged before the fixed block: a last line without its CR LF would
// run into "Cache-Control". Empty adds nothing.
std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t length,
                          std::string_view extra_headers) {
  std::string head;
  head.reserve(128 + extra_headers.size() + fixed_head_end.size());
  head.append("HTTP/1.1 ").append(status).append("\r\n");
  head.append("Content-Type: ").append(content_type).append("\r\n");
  head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  head.append(extra_headers);
  head.append(fixed_head_end);
  return head;
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Fills the request from its header lines. False when the head is malformed.
bool apply_header(std::string_view line, Request& request, bool& has_content_length) {
  const std::size_t colon = line.find(':');
  // A line without a colon is skipped, not refused.
  if (colon == std::string_view::npos) return true;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_white_space(line.substr(colon + 1));
  if (equal_ignoring_ascii_case(name, "Expect")) {
    request.expect_continue = equal_ignoring_ascii_case(value, "100-continue");
  } else if (equal_ignoring_ascii_case(name, "User-Agent")) {
    request.user_agent = value;
  } else if (equal_ignoring_ascii_case(name, "Transfer-Encoding")) {
    // Content-Length is the one body length understood here, so a body framed another way could
    // not be told from what follows it.
    return false;
  } else if (equal_ignoring_ascii_case(name, "Content-Length")) {
    // A second length is refused even when it repeats the first.
    if (has_content_length) return false;
    has_content_length = true;
    request.content_length = parse_unsigned_decimal(value);
    // Refusing here keeps an empty content_length meaning "no such header", never "unreadable
    // number".
    if (!request.content_length) return false;
  }
  return true;
}

// "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, so the target is the 6 characters from 4 on:
// path "/a", query "b=1". No lines at all, or fewer than two spaces, gives none.
std::optional<Request> parse_head(const std::vector<std::string>& lines, SteadyTime deadline) {
  const std::string_view request_line = lines.empty() ? std::string_view{} : std::string_view(lines.front());
  const std::size_t first_space = request_line.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return std::nullopt;

  Request request;
  request.deadline = deadline;
  request.method = request_line.substr(0, first_space);
  const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);

  bool has_content_length = false;
  for (std::size_t index = 1; index < lines.size(); ++index) {
    if (!apply_header(lines[index], request, has_content_length)) return std::nullopt;
  }
  return request;
}

}  // namespace

Result<std::size_t> SocketSource::receive(std::span<char> buffer, std::optional<SteadyTime> until) {
  // Without a deadline the socket's receive time-out (set to the same value
  // when the connection was accepted) bounds the wait, with no poll first.
  if (!until) return sorvik::receive(socket_, buffer);
  // Rounds up, so that 0.4 ms left still waits 1 ms instead of not at all.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - steady_clock::now());
  // With a time-out of 5000 ms, 7200 ms left becomes 5000, and a deadline 3 ms past becomes 0
  // instead of a negative wait.
  return sorvik::receive(socket_, buffer, std::clamp(left, std::chrono::milliseconds{0}, timeout_));
}

// Call only with the buffer used up, since new bytes overwrite it from the front. An error leaves
// it empty and ended_ unset, so a later call can try again.
Result<bool> RequestReader::fill(std::optional<SteadyTime> until) {
  if (ended_) return false;
  const Result<std::size_t> got = source_.receive(buffer_, until);
  if (!got) return got.error();
  start_ = 0;
  end_ = *got;
  if (*got == 0) ended_ = true;
  return *got != 0;
}

// Success does not promise a whole line: the caller must look for the final LF, which is missing
// when the limit or the end of the stream came first.
Result<void> RequestReader::read_line(std::string& line, std::size_t limit, std::optional<SteadyTime> until) {
  while (line.size() < limit) {
    if (start_ == end_) {
      const Result<bool> filled = fill(until);
      if (!filled) return filled.error();
      if (!*filled) return {};
    }
    const char* begin = buffer_.data() + start_;
    // The limit counts what the line already holds: with 10 bytes in it and a limit of 12, only 2
    // more are searched, even if an LF is buffered just beyond.
    const std::size_t available = std::min(end_ - start_, limit - line.size());
    const auto* line_feed = static_cast<const char*>(std::memchr(begin, '\n', available));
    const std::size_t take = line_feed ? static_cast<std::size_t>(line_feed - begin) + 1 : available;
    line.append(begin, take);
    start_ += take;
    consumed_ += take;
    if (line_feed) return {};
  }
  return {};
}

Result<std::size_t> RequestReader::read(std::span<char> buffer) {
  // This 0 does not mean end of stream; ended() tells the two apart.
  if (buffer.empty()) return std::size_t{0};
  if (start_ == end_) {
    if (ended_) return std::size_t{0};
    // Nothing buffered: receive straight into the caller's buffer.
    const Result<std::size_t> got = source_.receive(buffer, std::nullopt);
    if (!got) return got.error();
    if (*got == 0) ended_ = true;
    consumed_ += *got;
    return *got;
  }
  // Hands out what is buffered without waiting for more: 100 bytes buffered and 8192 asked for
  // gives 100.
  const std::size_t take = std::min(end_ - start_, buffer.size());
  std::memcpy(buffer.data(), buffer_.data() + start_, take);
  start_ += take;
  consumed_ += take;
  return take;
}

Result<void> RequestReader::accept_body() {
  // Cleared before sending, so a second call sends nothing, even after a failed send.
  const Socket* writer = std::exchange(continue_writer_, nullptr);
  if (!writer) return {};
  return send_all(*writer, continue_response);
}

std::uint64_t RequestReader::skip(std::uint64_t count, std::optional<SteadyTime> until) {
  std::uint64_t dropped = 0;
  while (dropped < count) {
    if (start_ == end_) {
      const Result<bool> filled = fill(until);
      if (!filled || !*filled) break;
    }
    // Compared in 64 bits so a huge count is not cut short; the result never exceeds the buffer,
    // so the cast loses nothing.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - start_, count - dropped));
    start_ += take;
    consumed_ += take;
    dropped += take;
  }
  return dropped;
}

Result<std::optional<Request>> read_request(RequestReader& reader, std::size_t head_limit,
                                            std::chrono::milliseconds head_deadline) {
  // One deadline for the whole head: a new line does not extend it.
  const SteadyTime deadline = steady_clock::now() + head_deadline;
  std::size_t used = 0;
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    // Cannot wrap below zero, as a line never exceeds what is left. Once the limit is used up, the
    // next line comes back empty and the head counts as malformed.
    const Result<void> read = reader.read_line(line, head_limit - used, deadline);
    if (!read) {
      // The deadline ran out between two lines of a head that had begun: it
      // took too long (400). Mid-line, or before any line, the peer gets nothing.
      if (line.empty() && !lines.empty() && steady_clock::now() >= deadline) return std::optional<Request>{};
      return read.error();
    }
    used += line.size();
    // Comes before the LF check, so a line cut inside a multi-byte character is an error, not a
    // malformed head.
    if (!is_valid_utf8(line)) return Error{"request head is not UTF-8"};
    if (line.empty() || line.back() != '\n') return std::optional<Request>{};
    // Lines served from the buffer never reach the source's time check, so the deadline is tested
    // here too.
    if (steady_clock::now() > deadline) return std::optional<Request>{};
    const std::string_view kept = without_line_end(line);
    if (kept.empty()) break;
    line.resize(kept.size());
    lines.push_back(std::move(line));
  }
  return parse_head(lines, deadline);
}

// The caller must then send exactly `length` bytes, the size the client has been told.
Result<void> write_head(const Socket& writer, std::string_view status, std::string_view content_type,
                        std::uint64_t length, std::string_view extra_headers) {
  return send_all(writer, response_head(status, content_type, length, extra_headers));
}

Result<void> respond(const Socket& writer, std::string_view status, std::string_view content_type,
                     std::string_view body) {
  // Head and body leave in one send, so a small answer is one segment.
  std::string response = response_head(status, content_type, body.size(), {});
  response.append(body);
  return send_all(writer, response);
}

// "404 Not Found" thus becomes both the status line and a 13-byte body.
Result<void> refuse(const Socket& writer, std::string_view status) {
  return respond(writer, status, plain_text_type, status);
}

void discard_body(RequestReader& reader, std::optional<std::uint64_t> content_length, SteadyTime until) {
  if (!content_length) return;
  reader.skip(std::min(*content_length, discard_limit), until);
}

void close_lingering(const Socket& writer, RequestReader& reader, std::chrono::milliseconds time, std::uint64_t limit) {
  // Sending ends first, so the peer can see the answer is complete and close, which ends the skip
  // early.
  if (!shutdown_sending(writer)) return;
  reader.skip(limit, steady_clock::now() + time);
}

}  // namespace sorvik

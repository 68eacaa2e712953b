#pragma once
// Downloads of offered files, sent as attachments under their own names.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/transfer_records.hpp"
#include "platform/open_file.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"

namespace sorvik {

class AppShared;

// A file that is not the one it was when its length was announced: another
// file under its name, another size, or written to (even in place).
inline const Error file_changed_while_sent{"the file changed while it was sent", 0};

// Answers one download request on the connection's thread: 404 for an id
// not offered, 410 when the file cannot be opened or is no longer a regular
// file, else 200 and the file's bytes. A file that changes while it is sent
// ends the connection short of its announced length, with that error, so the
// phone never keeps a mix of two versions as whole. Returns the first I/O
// error met while writing or after the file was opened; a phone that takes
// no byte for `send_wait` is such an error.
// The window lists the download while it runs.
Result<void> serve_file(AppShared& shared, const Socket& writer, std::uint64_t id, std::chrono::milliseconds send_wait);

// The name for the plain filename= parameter: printable ASCII stays, except
// quote and backslash; every other character becomes one "_".
std::string fallback_name(std::string_view name);

// The name's UTF-8 bytes for filename*=UTF-8'': letters, digits and "-._~"
// stay, every other byte becomes %XX.
std::string encoded_name(std::string_view name);

// The Content-Disposition line, CR LF included, of an attachment saved as `name`.
std::string attachment_disposition(std::string_view name);

enum class BodyCopy {
  direct,    // the system sends from the file (falls back by itself when refused)
  buffered,  // read into an 8192-byte buffer and write
};

// Sends at most `length` bytes from the file's position: fewer when the file
// ends first (it shrank after opening), counting what went out in `progress`
// when given. Returns the first read or write error.
// A direct send fails once the phone has taken no byte for `send_wait`; a
// buffered one is bounded by the socket's send time-out.
Result<void> send_body(const OpenFile& file, const Socket& writer, std::uint64_t length, BodyCopy copy,
                       std::chrono::milliseconds send_wait, Transfer* progress = nullptr);

}  // namespace sorvik

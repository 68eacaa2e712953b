#pragma once
// Uploads from the phone: a safe name from the request, the body streamed
// into a part file in the receive folder, then a move to a free name. An
// upload may also come in pieces (key, size and offset in the query), kept
// between pieces so that a broken connection resumes where it stopped
// (upload_pieces.hpp).

#include <cstdint>
#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class ServerState;

// An upload (or one piece of one) at least this large gets a receive buffer
// this large. With the small buffer a connection starts with, the phone fills
// it faster than the disk takes the bytes, and the window keeps closing and
// reopening: on loopback that meant 60 % more segments and thousands of
// zero-window turns per GiB, and an upload in pieces, each on a new
// connection, took 15 % more server CPU than one in a single request.
inline constexpr std::uint64_t large_body_receive_buffer = 4 << 20;

// Answers one upload request on the connection's thread: 411, 413, 400 (a
// refused folder), 500 or 200 with {"name":…}; a piece also 400, 404, 409 or
// 200 with {"received":…}. Returns the result of writing the answer, or the
// error of writing the interim "100 Continue". `code` is the link code the request came under.
Result<void> receive_upload(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                            std::string_view code);

// The answer to an upload saved whole: 200 with {"name":…}.
Result<void> respond_saved(const Socket& writer, std::string_view final_name);

}  // namespace sorvik

#pragma once
// Uploads from the phone: a safe name from the request, the body streamed
// into a part file in the receive folder, then a move to a free name. An
// upload may also come in pieces (key, size and offset in the query), kept
// between pieces so that a broken connection resumes where it stopped
// (upload_pieces.hpp).

#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class ServerState;

// Answers one upload request on the connection's thread: 411, 413, 400 (a
// refused folder), 500 or 200 with {"name":…}; a piece also 400, 404, 409 or
// 200 with {"received":…}. Returns the result of writing the answer, or the
// error of writing the interim "100 Continue". `code` is the link code the request came under.
Result<void> receive_upload(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                            std::string_view code);

// The answer to an upload saved whole: 200 with {"name":…}.
Result<void> respond_saved(const Socket& writer, std::string_view final_name);

}  // namespace sorvik

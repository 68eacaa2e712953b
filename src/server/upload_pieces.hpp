#pragma once
// The piece route: the requests of an upload the phone sends in pieces (key,
// size and offset in the query), each piece claimed from the kept-upload
// table (kept_uploads.hpp), written to the upload's part file and handed
// back, and the count a phone asks for before it resumes.

#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class ServerState;

// True when a POST of "upload" carries any of the piece parameters.
bool asks_for_pieces(std::string_view query);

// Answers one piece of an upload sent in pieces (key, size and offset in the
// query) on the connection's thread: 400, 404, 409 or 200 with
// {"received":…}, 413, 500, or 200 with {"name":…} for the piece that
// completes the file. `code` is the link code the request came under.
Result<void> receive_piece(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                           std::string_view code);

// True when a GET of "upload" carries a key: it asks for a count.
bool asks_for_count(const Request& request);

// Answers GET upload?key=: 200 with {"received":N}, N being 0 for an unknown
// key; 400 for a malformed key; 500 when the upload held every byte and the
// save tried again now failed.
Result<void> report_received(ServerState& server, const Socket& writer, const Request& request, std::string_view code);

}  // namespace sorvik

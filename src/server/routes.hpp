#pragma once
// What a well-formed request gets: one step before every route (the code
// check, the connection kept, the wait for "100 Continue" handed to the body
// reader), then the route its method and path pick from one table: the page,
// its style sheet and script, the file list, a download, an upload, a text or
// the count of an upload sent in pieces.

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"
#include "server/server_state.hpp"

namespace sorvik {

// Answers one request on connection `connection`'s thread. A request with
// the current code keeps its connection from being replaced by a newcomer.
// Returns the result of the last write, or of the upload or download it
// handed the request to.
Result<void> route_request(ServerState& server, ConnectionId connection, const Request& request, RequestReader& reader,
                           const Socket& writer);

}  // namespace sorvik

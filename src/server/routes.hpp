#pragma once
// What a well-formed request gets: the code check, then the page, its style
// sheet and script, the file list, a download, an upload or the count of an
// upload sent in pieces.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"
#include "server/server_state.hpp"

namespace sorvik {

class AppShared;

// Answers one request on connection `connection`'s thread. A request with
// the current code keeps its connection from being replaced by a newcomer.
// Returns the result of the last write, or of the upload or download it
// handed the request to.
Status route_request(ServerState& server, ConnectionId connection, const Request& request, RequestReader& reader,
                     const Socket& writer);

// A JSON string: quote and backslash escaped, U+0000–U+001F as \u00XX,
// everything else (the slash and non-ASCII text included) copied as it is.
std::string json_quote(std::string_view text);
// The length of json_quote(text), without building it.
std::size_t json_quoted_size(std::string_view text);

// {"files":[{"id":…,"name":…,"size":…},…]} of the offered files, oldest first.
std::string file_list_json(const AppShared& shared);

}  // namespace sorvik

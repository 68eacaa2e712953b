#pragma once
// Uploads from the phone: a safe name from the request, the body streamed
// into a part file in the receive folder, then a move to a free name. An
// upload may also come in pieces (key, size and offset in the query), kept
// between pieces so that a broken connection resumes where it stopped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/open_file.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class ServerState;

// Answers one upload request on the connection's thread: 411, 413, 500 or
// 200 with {"name":…}; a piece also 400, 404, 409 or 200 with
// {"received":…}. Returns the result of writing the answer, or the error of
// writing the interim "100 Continue". `code` is the link code the request came under.
Status receive_upload(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                      std::string_view code);

// True when a GET of "upload" carries a key: it asks for a count.
bool asks_for_count(const Request& request);

// Answers GET upload?key=: 200 with {"received":N}, N being 0 for an unknown key.
Status report_received(ServerState& server, const Socket& writer, const Request& request, std::string_view code);

// The end of every upload, once the part file in `folder` holds all `size`
// bytes: puts its data on the disk, moves it to a free name made from
// `safe_path` ("name", or "a/b/name" for a file of a folder, whose folders
// are made inside `folder` without following links), puts that name on the
// disk too, and only then records the file in the received list. Returns the
// final path below `folder` ("a/b/name (2)"). On failure nothing is
// recorded and no file of this upload is left; the caller answers 500.
Result<std::string> save_part_file(ServerState& server, OpenFile file, const std::filesystem::path& folder,
                                   const std::filesystem::path& part, std::string_view safe_path, std::uint64_t size);

}  // namespace sorvik

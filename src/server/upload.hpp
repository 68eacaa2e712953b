#pragma once
// Uploads from the phone: a safe name from the request, the body streamed
// into a part file in the receive folder, then a move to a free name.

#include <cstdint>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class AppShared;

// Answers one upload request on the connection's thread: 411, 413, 500 or
// 200 with {"name":…}. Returns the result of writing the answer, or the
// error of writing the interim "100 Continue".
Status receive_upload(AppShared& shared, BodyReader& reader, const Socket& writer, const Request& request,
                      std::uint64_t upload_limit);

}  // namespace sorvik

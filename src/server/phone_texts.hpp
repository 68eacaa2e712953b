#pragma once
// Texts between the phone and the computer: the phone's "Send text" box
// POSTs one text, and the page's poll may ask for the computer's new texts
// along with the file list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text_list.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class AppShared;

// Records the request's body as a text from the phone: 411 without a
// length, 413 above the text limit, 400 when empty or not UTF-8, 200 with
// {"id":N} once recorded.
Result<void> receive_text(AppShared& shared, RequestReader& reader, const Socket& writer, const Request& request);

// The page's poll names the highest text id it holds ("texts_after=N", 0 for
// none); a list request without it is the plain list.
std::optional<std::uint64_t> texts_held(const Request& request);

// The bytes of texts one poll may carry beyond the first new one, counted as
// they are sent (quoted, with their ids): a poll stays small however many
// texts wait, and each text crosses once.
inline constexpr std::size_t poll_text_bytes = text_byte_limit;

// The file list with two more members after "files": "text_ids", the ids of
// the texts the window offers to the phone, newest first, and "texts", those
// above `held` as {"id":…,"text":…}, oldest first, within poll_text_bytes.
std::string file_list_with_texts_json(const AppShared& shared, std::uint64_t held);

}  // namespace sorvik

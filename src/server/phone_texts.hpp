#pragma once
// Texts between the phone and the computer: the phone's "Send text" box
// POSTs one text, and the page's poll may ask for the computer's texts along
// with the file list.

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

class AppShared;

// Records the request's body as a text from the phone: 411 without a
// length, 413 above the text limit, 400 when empty or not UTF-8, 200 with
// {"id":N} once recorded.
Status receive_text(AppShared& shared, RequestReader& reader, const Socket& writer, const Request& request);

// True when a "list" request asks for the texts too ("texts=1" in its query).
bool asks_for_texts(const Request& request);

// The file list with one more member after "files": "texts", the texts the
// window offers to the phone, newest first, each {"id":…,"text":…}.
std::string file_list_with_texts_json(const AppShared& shared);

}  // namespace sorvik

#pragma once
// The JSON the phone page reads: the file list, the texts of a poll and the
// answers to uploads. Strings are written by json_quote alone, so the size a
// poll is bounded by (json_quoted_size) is the size sent.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvik {

class AppShared;

// A JSON string: quote and backslash escaped, U+0000–U+001F as \u00XX,
// everything else (the slash and non-ASCII text included) copied as it is.
std::string json_quote(std::string_view text);
// The length of json_quote(text), without building it.
std::size_t json_quoted_size(std::string_view text);

// {"files":[{"id":…,"name":…,"size":…},…]} of the offered files, oldest first.
std::string file_list_json(const AppShared& shared);

}  // namespace sorvik

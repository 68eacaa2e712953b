#pragma once

#include <string>
#include <string_view>

namespace sorvik {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence (each maximal ill-formed
// subpart) replaced by U+FFFD, as paths are shown to the user.
std::string to_valid_utf8(std::string_view bytes);

// Decodes one scalar value at `position` of valid UTF-8 text and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& position);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& text, char32_t code_point);

}  // namespace sorvik

#pragma once
// Parsing rules shared by the request head, the routes and the upload names:
// Unicode white space, ASCII letter case and unsigned decimal numbers.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvik {

// The Unicode White_Space characters (tab, LF, VT, FF, CR, space, U+0085,
// U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t character);

// Valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Valid UTF-8 text without White_Space characters at its end.
std::string_view trim_end_white_space(std::string_view text);

// True when both texts are equal, ignoring the case of ASCII letters only.
bool equal_ignoring_ascii_case(std::string_view left, std::string_view right);

// An unsigned 64-bit decimal number: at most one leading "+", then one or
// more digits 0-9 and nothing else. None on anything else or on overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace sorvik

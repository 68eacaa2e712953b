#pragma once
// Hexadecimal digits, as link codes, JSON escapes and percent-encoded names
// write them: one table for the whole program.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvik {

enum class HexCase { lower, upper };

// Appends the two digits of `byte`, high digit first.
void append_hex_byte(std::string& text, std::uint8_t byte, HexCase letter_case = HexCase::lower);

// The value of one digit of either case, or -1 for any other character.
int hex_digit_value(char digit);

// "%" and two digits become that byte; everything else, "+" and a "%"
// without two digits included, stays as it is.
std::string percent_decode(std::string_view raw);

}  // namespace sorvik

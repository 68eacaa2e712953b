/*
 * Converts between bytes and hexadecimal digits, and decodes percent-encoded text with the same
 * digit reader.
 */
#include "core/hex.hpp"

namespace sorvik {

void append_hex_byte(std::string& text, std::uint8_t byte, HexCase letter_case) {
  // The lower-case digits, then the upper-case ones.
  constexpr std::string_view digits = "0123456789abcdef0123456789ABCDEF";
  // For 0xAF in upper case the offsets are 16 + 10 and 16 + 15, giving "AF".
  const std::size_t first = letter_case == HexCase::lower ? 0 : 16;
  text.push_back(digits[first + (byte >> 4)]);
  text.push_back(digits[first + (byte & 0x0F)]);
}

int hex_digit_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t index = 0; index < raw.size(); ++index) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is.
    if (raw[index] == '%' && index + 2 < raw.size()) {
      const int high = hex_digit_value(raw[index + 1]);
      const int low = hex_digit_value(raw[index + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop steps past the "%". Output is not decoded again: "%2541"
        // gives "%41".
        index += 2;
        continue;
      }
    }
    bytes.push_back(raw[index]);
  }
  return bytes;
}

}  // namespace sorvik

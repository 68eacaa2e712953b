/*
 * Trims, compares and parses text. Trimming returns views into the caller's text, so that text
 * must outlive them. It steps by whole code points, while the comparison and the number parser
 * work on single bytes.
 */
#include "server/parsing.hpp"

#include <limits>

#include "core/utf8.hpp"

namespace sorvik {

bool is_white_space(char32_t character) {
  return (character >= 0x09 && character <= 0x0D) || character == 0x20 || character == 0x85 || character == 0xA0 ||
         character == 0x1680 || (character >= 0x2000 && character <= 0x200A) || character == 0x2028 ||
         character == 0x2029 || character == 0x202F || character == 0x205F || character == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    // The end moves up to just after each character that is not white space, so inner gaps stay:
    // "a b  " gives 3, and all white space gives 0.
    if (!is_white_space(next_code_point(text, position))) end = position;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    if (!is_white_space(next_code_point(text, position))) return trim_end_white_space(text.substr(start));
  }
  return {};
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  const auto lower = [](char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter + 32) : letter;
  };
  for (std::size_t index = 0; index < left.size(); ++index) {
    if (lower(left[index]) != lower(right[index])) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto digit_value = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161, a 5 still fits and gives the largest value, but a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (largest - digit_value) / 10) return std::nullopt;
    value = value * 10 + digit_value;
  }
  return value;
}

}  // namespace sorvik

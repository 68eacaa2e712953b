/*
 * Checks, repairs, decodes and encodes UTF-8. The strict rules sit in one scanner, which both the
 * check and the repair step through sequence by sequence, so they agree on what is well-formed.
 * Decoding tests nothing again and reads continuation bytes without looking at the size, so its
 * text must already be valid and its position at the start of a sequence. No state is kept between
 * calls.
 */
#include "core/utf8.hpp"

namespace sorvik {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `position`, or 0 with `ill_formed`
// set to the length of the maximal ill-formed subpart to skip.
std::size_t sequence_length(std::string_view bytes, std::size_t position, std::size_t& ill_formed) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte_at(position);
  ill_formed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 to E0 9F would spell values below U+0800, which fit in two bytes; only the shortest
    // form is well-formed.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 and up would be the surrogates U+D800 to U+DFFF, which are not scalar values.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (position + offset >= bytes.size()) return 0;
    const unsigned char next = byte_at(position + offset);
    const unsigned char min = offset == 1 ? low : 0x80;
    const unsigned char max = offset == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    // The bytes so far could still have become a whole sequence, so they are skipped as one: E2 82
    // 41 stops at offset 2 with ill_formed at 2, giving one U+FFFD and then the letter A.
    ill_formed = offset + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t ill_formed = 0;
    const std::size_t length = sequence_length(bytes, position, ill_formed);
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::size_t ill_formed = 0;
    const std::size_t length = sequence_length(bytes, position, ill_formed);
    if (length == 0) {
      text += replacement_character;
      position += ill_formed;
    } else {
      text.append(bytes.substr(position, length));
      position += length;
    }
  }
  return text;
}

char32_t next_code_point(std::string_view text, std::size_t& position) {
  const auto byte_at = [&](std::size_t index) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[index]));
  };
  const char32_t lead = byte_at(position);
  if (lead < 0x80) {
    position += 1;
    return lead;
  }
  if (lead < 0xE0) {
    // C3 A9 gives (3 << 6) | 0x29, which is U+00E9.
    const char32_t value = ((lead & 0x1F) << 6) | (byte_at(position + 1) & 0x3F);
    position += 2;
    return value;
  }
  if (lead < 0xF0) {
    const char32_t value =
        ((lead & 0x0F) << 12) | ((byte_at(position + 1) & 0x3F) << 6) | (byte_at(position + 2) & 0x3F);
    position += 3;
    return value;
  }
  const char32_t value = ((lead & 0x07) << 18) | ((byte_at(position + 1) & 0x3F) << 12) |
                         ((byte_at(position + 2) & 0x3F) << 6) | (byte_at(position + 3) & 0x3F);
  position += 4;
  return value;
}

void append_utf8(std::string& text, char32_t code_point) {
  const auto push = [&](char32_t value) { text.push_back(static_cast<char>(static_cast<unsigned char>(value))); };
  if (code_point < 0x80) {
    push(code_point);
  } else if (code_point < 0x800) {
    push(0xC0 | (code_point >> 6));
    push(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC becomes E2 82 AC: its top 4, middle 6 and low 6 bits.
    push(0xE0 | (code_point >> 12));
    push(0x80 | ((code_point >> 6) & 0x3F));
    push(0x80 | (code_point & 0x3F));
  } else {
    push(0xF0 | (code_point >> 18));
    push(0x80 | ((code_point >> 12) & 0x3F));
    push(0x80 | ((code_point >> 6) & 0x3F));
    push(0x80 | (code_point & 0x3F));
  }
}

}  // namespace sorvik

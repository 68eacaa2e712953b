/*
 * Builds JSON text by hand: the file list quotes its names through the same escaping that the size
 * function counts without building a string. A change to the escaping must be made in both.
 */
#include "server/phone_json.hpp"

#include "core/app_state.hpp"
#include "core/hex.hpp"
#include "core/status.hpp"

namespace sorvik {

std::string json_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (const char byte : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control test below;
    // unsigned, they are copied unchanged.
    const auto value = static_cast<unsigned char>(byte);
    if (byte == '"' || byte == '\\') {
      quoted.push_back('\\');
      quoted.push_back(byte);
    } else if (value < 0x20) {
      quoted.append("\\u00");
      append_hex_byte(quoted, value);
    } else {
      quoted.push_back(byte);
    }
  }
  quoted.push_back('"');
  return quoted;
}

std::size_t json_quoted_size(std::string_view text) {
  constexpr std::size_t quotes = 2;
  constexpr std::size_t escaped_pair = 2;  // \" or \\.
  // The 1 taken off is the terminating null, leaving six bytes.
  constexpr std::size_t escaped_control = sizeof "\\u0000" - 1;
  std::size_t size = quotes;
  for (const char byte : text) {
    if (byte == '"' || byte == '\\') {
      size += escaped_pair;
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      size += escaped_control;
    } else {
      ++size;
    }
  }
  return size;
}

std::string file_list_json(const AppShared& shared) {
  std::string json = "{\"files\":[";
  for (const FileInfo& file : offered_infos(shared)) {
    // Only an earlier entry ends in "}", so the first gets no comma and an empty list stays valid.
    if (json.back() == '}') json.push_back(',');
    json.append("{\"id\":").append(std::to_string(file.id));
    json.append(",\"name\":").append(json_quote(file.name));
    json.append(",\"size\":").append(std::to_string(file.size)).append("}");
  }
  return json.append("]}");
}

}  // namespace sorvik

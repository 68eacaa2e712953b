#include "server/upload_name.hpp"

#include <algorithm>

#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "server/parsing.hpp"
#include "server/query.hpp"

namespace sorvik {
namespace {

constexpr std::size_t max_name_part_characters = 120;
constexpr std::size_t max_extension_characters = 20;
constexpr std::string_view default_name = "file";
constexpr std::string_view name_parameter = "name=";
constexpr std::string_view folder_parameter = "folder=";
// A folder sent from the phone lies at most this deep and this long (the
// bytes of its cleaned names and their separators) below the receive folder.
constexpr std::size_t max_folder_depth = 32;
constexpr std::size_t max_folder_bytes = 1024;

// The raw value of the first "name=" piece of the query.
std::string_view raw_name(std::string_view query) { return query_parameter(query, name_parameter).value_or(""); }

bool is_dropped(char32_t character) {
  return character <= 0x1F || (character >= 0x7F && character <= 0x9F) ||
         (character >= 0x200B && character <= 0x200F) || (character >= 0x202A && character <= 0x202E) ||
         (character >= 0x2066 && character <= 0x2069);
}

bool is_replaced(char32_t character) {
  return character == '<' || character == '>' || character == ':' || character == '"' || character == '|' ||
         character == '?' || character == '*';
}

std::string clean_characters(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t character = next_code_point(text, position);
    if (is_dropped(character)) continue;
    append_utf8(cleaned, is_replaced(character) ? U'_' : character);
  }
  return cleaned;
}

std::string_view trim_dots_and_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == '.' || text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t position = 0;
  for (std::size_t taken = 0; taken < count && position < text.size(); ++taken) next_code_point(text, position);
  return text.substr(0, position);
}

// At most `bytes` bytes of valid UTF-8 text, cut between characters.
std::string_view first_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Name part and extension around the last full stop, unless that is the first character.
struct NameSplit {
  std::string_view name_part;
  std::string_view extension;
};

NameSplit split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, before any full stop and trailing
// white space, in any case.
bool is_reserved_device_name(std::string_view name_part) {
  std::string stem(trim_end_white_space(name_part.substr(0, name_part.find('.'))));
  for (char& letter : stem) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  }
  if (stem.size() == 3) return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  if (stem.size() == 4) {
    const std::string_view prefix = std::string_view(stem).substr(0, 3);
    return (prefix == "COM" || prefix == "LPT") && stem[3] >= '0' && stem[3] <= '9';
  }
  return false;
}

// Joins name part, suffix and extension, shortening the name part so the
// whole fits in 255 bytes; trailing full stops and spaces go.
std::string join_name(std::string_view name_part, std::string_view suffix, std::string_view extension) {
  // The name part keeps at least its first character, so a name never begins
  // with the suffix's space; a very long extension gives way instead.
  const std::size_t kept = first_characters(name_part, 1).size() + suffix.size() + 1;
  if (kept < max_file_name_bytes) extension = first_bytes(extension, max_file_name_bytes - kept);
  const std::size_t fixed = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
  std::string name(first_bytes(name_part, max_file_name_bytes - std::min(fixed, max_file_name_bytes)));
  name.append(suffix);
  if (!extension.empty()) name.append(".").append(extension);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

// One name cleaned for every file system: unsafe characters dropped or
// replaced, cut to length, kept off reserved device names; empty when
// nothing is left.
std::string safe_component(std::string_view text) {
  const std::string cleaned = clean_characters(text);
  const std::string_view trimmed = trim_dots_and_spaces(cleaned);
  if (trimmed.empty()) return {};

  const NameSplit split = split_extension(trimmed);
  const std::string_view extension = first_characters(split.extension, max_extension_characters);
  std::string name_part(first_characters(split.name_part, max_name_part_characters));
  if (is_reserved_device_name(name_part)) name_part.insert(0, "_");
  return join_name(name_part, {}, extension);
}

// Any path that is not plainly relative: one that begins at a root or a
// drive ("/x", "\\server", "C:", "c:x"), whatever follows.
bool is_rooted(std::string_view text) {
  if (text.starts_with('/') || text.starts_with('\\')) return true;
  const bool drive_letter =
      text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return drive_letter && text[1] == ':';
}

}  // namespace

std::string safe_name(std::string_view query) {
  const std::string text = to_valid_utf8(percent_decode(raw_name(query)));
  const std::size_t slash = text.find_last_of("/\\");
  std::string name =
      safe_component(slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1));
  return name.empty() ? std::string(default_name) : name;
}

std::optional<std::vector<std::string>> safe_folder(std::string_view query) {
  const std::optional<std::string_view> raw = query_parameter(query, folder_parameter);
  if (!raw) return std::vector<std::string>{};
  const std::string text = to_valid_utf8(percent_decode(*raw));
  if (text.empty() || is_rooted(text)) return std::nullopt;
  std::vector<std::string> components;
  std::size_t bytes = 0;
  std::string_view rest = text;
  for (;;) {
    const std::size_t separator = rest.find_first_of("/\\");
    const std::string_view raw_component = rest.substr(0, separator);
    if (raw_component.empty() || raw_component == "." || raw_component == "..") return std::nullopt;
    std::string component = safe_component(raw_component);
    // A name of nothing but dots, spaces or dropped characters names no folder.
    if (component.empty()) return std::nullopt;
    bytes += component.size() + (components.empty() ? 0 : 1);
    components.push_back(std::move(component));
    if (components.size() > max_folder_depth || bytes > max_folder_bytes) return std::nullopt;
    if (separator == std::string_view::npos) return components;
    rest.remove_prefix(separator + 1);
  }
}

std::optional<std::string> safe_upload_path(std::string_view query) {
  const std::optional<std::vector<std::string>> folder = safe_folder(query);
  if (!folder) return std::nullopt;
  std::string path;
  for (const std::string& component : *folder) path.append(component).push_back('/');
  return path.append(safe_name(query));
}

std::string numbered_name(std::string_view safe, std::uint64_t number) {
  if (number <= 1) return std::string(safe);
  const NameSplit split = split_extension(safe);
  return join_name(split.name_part, " (" + std::to_string(number) + ")", split.extension);
}

}  // namespace sorvik

#include "server/upload.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include "core/app_state.hpp"
#include "core/utf8.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"
#include "server/routes.hpp"
#include "server/text.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_name_part_characters = 120;
constexpr std::size_t max_extension_characters = 20;
constexpr std::string_view default_name = "file";
constexpr std::string_view name_parameter = "name=";

// The raw value of the first "name=" piece of the query.
std::string_view raw_name(std::string_view query) {
  for (;;) {
    const std::size_t ampersand = query.find('&');
    const std::string_view piece = query.substr(0, ampersand);
    if (piece.starts_with(name_parameter)) return piece.substr(name_parameter.size());
    if (ampersand == std::string_view::npos) return {};
    query.remove_prefix(ampersand + 1);
  }
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; everything else, "+" and a "%"
// without two digits included, stays as it is.
std::string percent_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t index = 0; index < raw.size(); ++index) {
    if (raw[index] == '%' && index + 2 < raw.size()) {
      const int high = hex_value(raw[index + 1]);
      const int low = hex_value(raw[index + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        index += 2;
        continue;
      }
    }
    bytes.push_back(raw[index]);
  }
  return bytes;
}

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
  const std::size_t fixed = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
  std::string name(first_bytes(name_part, max_file_name_bytes - std::min(fixed, max_file_name_bytes)));
  name.append(suffix);
  if (!extension.empty()) name.append(".").append(extension);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

Status copy_body(BodyReader& reader, const OpenFile& file, std::uint64_t length) {
  std::array<char, transfer_buffer_size> buffer{};
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const Result<std::size_t> got = reader.read(std::span(buffer.data(), wanted));
    if (!got) return got.error();
    if (*got == 0) return Error{"the upload ended early"};
    if (const Status written = write_all(file, std::string_view(buffer.data(), *got)); !written) return written;
    left -= *got;
  }
  return {};
}

// Moves the finished part file to the first free numbered name. Holds the
// save lock, so two uploads of one name never pick the same candidate; a
// name another program took meanwhile is skipped, never replaced.
Result<std::string> move_to_free_name(AppShared& shared, const fs::path& folder, const fs::path& part,
                                      std::string_view safe) {
  const std::lock_guard lock(shared.save_lock);
  for (std::uint64_t number = 1;; ++number) {
    std::string name = numbered_name(safe, number);
    const fs::path candidate = folder / name;
    if (entry_exists(candidate)) continue;
    const Status moved = rename_no_replace(part, candidate);
    if (moved) return name;
    if (!is_name_taken(moved.error())) return moved.error();
  }
}

std::string part_file_name(std::uint64_t number) {
  return ".sorvik-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
}

}  // namespace

std::string safe_name(std::string_view query) {
  const std::string text = to_valid_utf8(percent_decode(raw_name(query)));
  const std::size_t slash = text.find_last_of("/\\");
  const std::string cleaned = clean_characters(slash == std::string::npos ? text : text.substr(slash + 1));
  const std::string_view trimmed = trim_dots_and_spaces(cleaned);
  if (trimmed.empty()) return std::string(default_name);

  const NameSplit split = split_extension(trimmed);
  const std::string_view extension = first_characters(split.extension, max_extension_characters);
  std::string name_part(first_characters(split.name_part, max_name_part_characters));
  if (is_reserved_device_name(name_part)) name_part.insert(0, "_");
  return join_name(name_part, {}, extension);
}

std::string numbered_name(std::string_view safe, std::uint64_t number) {
  if (number <= 1) return std::string(safe);
  const NameSplit split = split_extension(safe);
  return join_name(split.name_part, " (" + std::to_string(number) + ")", split.extension);
}

Status receive_upload(AppShared& shared, BodyReader& reader, const Socket& writer, const Request& request,
                      std::uint64_t upload_limit) {
  if (!request.content_length) return refuse(writer, status_length_required);
  const std::uint64_t length = *request.content_length;
  if (length > upload_limit) return refuse(writer, status_content_too_large);

  const std::string name = safe_name(request.query);
  if (request.expect_continue) {
    if (const Status sent = send_all(writer, continue_response); !sent) return sent;
  }

  const fs::path folder = shared.folder();
  if (!create_folders(folder)) return refuse(writer, status_could_not_save);
  const fs::path part = folder / part_file_name(shared.next_id.fetch_add(1));
  Result<OpenFile> file = create_new_file(part);
  // Whatever already has the part file's name was not made by this upload: leave it.
  if (!file) return refuse(writer, status_could_not_save);

  const Status copied = copy_body(reader, *file, length);
  const Status closed = file->close();
  if (!copied || !closed) {
    (void)remove_file(part);
    return refuse(writer, status_could_not_save);
  }
  const Result<std::string> final_name = move_to_free_name(shared, folder, part, name);
  if (!final_name) {
    (void)remove_file(part);
    return refuse(writer, status_could_not_save);
  }
  shared.add_received(ReceivedFile{*final_name, length});
  return respond(writer, status_ok, "application/json", "{\"name\":" + json_quote(*final_name) + "}");
}

}  // namespace sorvik

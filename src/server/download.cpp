/*
 * Answers a download by finding the offered file, opening it, writing the headers and then the
 * body. The size and version read once from the open file govern the rest: the size is announced
 * and limits the copy, and the version is compared again before the final bytes go out. The bulk
 * of the body goes directly from file to socket, with a buffered copy to take over when that is
 * refused. Names go into the header in two encoded forms.
 */
#include "server/download.hpp"

#include <algorithm>
#include <array>

#include "core/app_state.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "platform/send_file.hpp"
#include "server/http.hpp"

namespace sorvik {
namespace {

// Each direct send is bounded, so one call never waits on a huge count.
constexpr std::size_t direct_chunk_size = 1 << 20;

// Sends the body of a file opened as `opened`, holding its last bytes back
// until the file is seen unchanged after every read: a phone that gets the
// whole length got it from one version of the file. A changed file ends the
// body short.
Result<void> send_unchanged_body(const OpenFile& file, const Socket& writer, const FileMetadata& opened,
                                 std::chrono::milliseconds send_wait, Transfer& progress) {
  // With an 8192-byte buffer, a 10000-byte file has 1808 bytes sent first and 8192 held back; a
  // 100-byte file is held back whole.
  std::array<char, transfer_buffer_size> held_back{};
  const auto held_size = static_cast<std::size_t>(std::min<std::uint64_t>(opened.size, held_back.size()));
  if (const Result<void> sent =
          send_body(file, writer, opened.size - held_size, BodyCopy::direct, send_wait, &progress);
      !sent) {
    return sent;
  }
  std::size_t filled = 0;
  // One read may return less than asked, so reading goes on until the tail is full or the file
  // ends.
  while (filled < held_size) {
    const Result<std::size_t> got = read_some(file, std::span(held_back.data() + filled, held_size - filled));
    if (!got) return got.error();
    if (*got == 0) break;
    filled += *got;
  }
  // This check must stay between the last read and the last send: earlier it could miss a change
  // during reading, later the phone would already have the full length.
  const Result<FileMetadata> now = file_metadata(file);
  if (!now) return now.error();
  if (now->version != opened.version) return file_changed_while_sent;
  const Result<void> sent = send_all(writer, std::string_view(held_back.data(), filled), send_wait);
  if (sent) progress.add(filled);
  return sent;
}

}  // namespace

std::string fallback_name(std::string_view name) {
  std::string fallback;
  fallback.reserve(name.size());
  std::size_t position = 0;
  while (position < name.size()) {
    // Works by code point, not by byte, so a two-byte "é" gives one "_": a"é.txt becomes a__.txt.
    const char32_t character = next_code_point(name, position);
    const bool plain = character >= 0x20 && character <= 0x7E && character != '"' && character != '\\';
    fallback.push_back(plain ? static_cast<char>(character) : '_');
  }
  return fallback;
}

std::string encoded_name(std::string_view name) {
  std::string encoded;
  // Three characters per byte is the worst case: "é" is the bytes C3 A9 and becomes %C3%A9.
  encoded.reserve(name.size() * 3);
  for (const char byte : name) {
    const auto value = static_cast<unsigned char>(byte);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(byte);
    } else {
      encoded.push_back('%');
      append_hex_byte(encoded, value, HexCase::upper);
    }
  }
  return encoded;
}

// Quotes, backslashes and line breaks are replaced in the first form and percent-encoded in the
// second, so a name cannot end the quoted value or the header line early.
std::string attachment_disposition(std::string_view name) {
  return "Content-Disposition: attachment; filename=\"" + fallback_name(name) + "\"; filename*=UTF-8''" +
         encoded_name(name) + "\r\n";
}

Result<void> send_body(const OpenFile& file, const Socket& writer, std::uint64_t length, BodyCopy copy,
                       std::chrono::milliseconds send_wait, Transfer* progress) {
  std::uint64_t left = length;
  if (copy == BodyCopy::direct) {
    while (left > 0) {
      // A length of 2.5 MiB is asked for as 1 MiB, 1 MiB and 512 KiB when each call sends all it
      // was asked to.
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, direct_chunk_size));
      const Result<std::optional<std::size_t>> sent = send_file_chunk(writer, file, count, send_wait);
      if (!sent) return sent.error();
      if (!*sent) break;  // refused for this file: the buffered copy goes on from here
      // Zero bytes means the file ended early. That counts as success here, so a caller that needs
      // the full length must detect it itself, as send_unchanged_body does by comparing versions.
      if (**sent == 0) return {};
      left -= **sent;
      if (progress) progress->add(**sent);
    }
  }
  std::array<char, transfer_buffer_size> buffer{};
  while (left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const Result<std::size_t> got = read_some(file, std::span(buffer.data(), wanted));
    if (!got) return got.error();
    if (*got == 0) return {};
    if (const Result<void> sent = send_all(writer, std::string_view(buffer.data(), *got)); !sent) return sent;
    left -= *got;
    if (progress) progress->add(*got);
  }
  return {};
}

Result<void> serve_file(AppShared& shared, const Socket& writer, std::uint64_t id,
                        std::chrono::milliseconds send_wait) {
  // The local list must outlive `record`, which points into it and is used until the transfer
  // starts.
  const std::vector<OfferedFile> offered = shared.offered();
  const auto record =
      std::find_if(offered.begin(), offered.end(), [id](const OfferedFile& file) { return file.id == id; });
  if (record == offered.end()) return refuse(writer, http_not_found);

  const Result<OpenFile> file = open_for_reading(record->path);
  if (!file) return refuse(writer, http_gone);
  // Read from the open file rather than the path, so the size and version belong to the file whose
  // bytes are sent.
  const Result<FileMetadata> metadata = file_metadata(*file);
  if (!metadata) return metadata.error();
  // A path that became a folder (or a pipe, a device) is gone as a file.
  if (!metadata->is_regular) return refuse(writer, http_gone);

  // Refusals must come before this point: once the 200 and the length are written, a failure can
  // only cut the body short.
  if (const Result<void> head =
          write_head(writer, http_ok, "application/octet-stream", metadata->size, attachment_disposition(record->name));
      !head) {
    return head;
  }
  Transfer transfer = shared.transfers.start(TransferDirection::download, record->name, metadata->size);
  return send_unchanged_body(*file, writer, *metadata, send_wait, transfer);
}

}  // namespace sorvik

#include "server/upload.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_state.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/flush.hpp"
#include "platform/open_file.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server/resumable_uploads.hpp"
#include "server/routes.hpp"
#include "server/server_state.hpp"
#include "server/text.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

// Write-back of the part file starts after each range of this many bytes, so
// a large upload leaves little for the flush before its answer.
constexpr std::uint64_t write_back_range = 8 << 20;

constexpr std::string_view key_parameter = "key=";
constexpr std::string_view size_parameter = "size=";
constexpr std::string_view offset_parameter = "offset=";
constexpr std::size_t key_length = 32;

// How a body copy ended: the bytes written whole, and why it stopped short.
struct Copied {
  std::uint64_t bytes = 0;
  bool body_broke = false;    // end of stream, a read error or the receive time-out
  bool write_failed = false;  // a full disk, for one
};

// Appends `length` body bytes to the file, whose first `start` bytes are
// already there.
Copied copy_body(RequestReader& reader, const OpenFile& file, std::uint64_t start, std::uint64_t length) {
  std::array<char, transfer_buffer_size> buffer{};
  Copied copied;
  // Ranges are counted from the file's start, whatever piece this is.
  std::uint64_t next_write_back = (start / write_back_range + 1) * write_back_range;
  while (copied.bytes < length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied.bytes, buffer.size()));
    const Result<std::size_t> got = reader.read(std::span(buffer.data(), wanted));
    if (!got || *got == 0) {
      copied.body_broke = true;
      return copied;
    }
    if (!write_all(file, std::string_view(buffer.data(), *got))) {
      copied.write_failed = true;
      return copied;
    }
    copied.bytes += *got;
    if (start + copied.bytes >= next_write_back) {
      start_write_back(file, next_write_back - write_back_range, write_back_range);
      next_write_back += write_back_range;
    }
  }
  return copied;
}

// Moves the finished part file to the first free numbered name. Holds the
// save lock, so two uploads of one name never pick the same candidate; a
// name another program took meanwhile is skipped, never replaced.
Result<std::string> move_to_free_name(ServerState& server, const fs::path& folder, const fs::path& part,
                                      std::string_view safe) {
  const std::lock_guard lock(server.save_lock);
  for (std::uint64_t number = 1;; ++number) {
    std::string name = numbered_name(safe, number);
    const fs::path candidate = folder / path_from_utf8(name);
    if (entry_exists(candidate)) continue;
    const Status moved = rename_no_replace(part, candidate);
    if (moved) return name;
    if (!is_name_taken(moved.error())) return moved.error();
  }
}

// The folder a safe upload path ("a/b/name") is saved in: its folders
// created inside `folder`, never through a link.
Result<fs::path> destination_folder(const fs::path& folder, std::string_view safe_path) {
  std::vector<fs::path> components;
  for (std::size_t start = 0, slash = safe_path.find('/'); slash != std::string_view::npos;
       start = slash + 1, slash = safe_path.find('/', start)) {
    components.push_back(path_from_utf8(safe_path.substr(start, slash - start)));
  }
  return create_folders_beneath(folder, components);
}

Status respond_saved(const Socket& writer, std::string_view final_name) {
  return respond(writer, status_ok, json_type, "{\"name\":" + json_quote(final_name) + "}");
}

std::string part_file_name(std::uint64_t number) {
  return ".sorvik-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
}

Status respond_received(const Socket& writer, std::string_view status, std::uint64_t received) {
  return respond(writer, status, json_type, "{\"received\":" + std::to_string(received) + "}");
}

bool is_key(std::string_view key) {
  return key.size() == key_length && std::ranges::all_of(key, [](char digit) {
           return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
         });
}

// The parameters of a piece of a resumable upload.
struct PieceQuery {
  std::string_view key;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

bool asks_for_pieces(std::string_view query) {
  return query_parameter(query, key_parameter) || query_parameter(query, size_parameter) ||
         query_parameter(query, offset_parameter);
}

// The three parameters, each present and well-formed; none otherwise.
std::optional<PieceQuery> parse_piece_query(std::string_view query) {
  const auto key = query_parameter(query, key_parameter);
  const auto size = query_parameter(query, size_parameter);
  const auto offset = query_parameter(query, offset_parameter);
  if (!key || !size || !offset || !is_key(*key)) return std::nullopt;
  const auto size_value = parse_unsigned_decimal(*size);
  const auto offset_value = parse_unsigned_decimal(*offset);
  if (!size_value || !offset_value) return std::nullopt;
  return PieceQuery{*key, *size_value, *offset_value};
}

// A piece lies inside the file and carries at least one byte, except the
// one piece of an empty file.
bool fits(const PieceQuery& piece, std::uint64_t length) {
  if (piece.offset > piece.size || length > piece.size - piece.offset) return false;
  return length > 0 || piece.size == 0;
}

Result<OpenFile> open_part_file(const KeptUpload& upload, bool is_new) {
  if (!is_new) return open_for_writing_from(upload.part, upload.received);
  if (const auto created = destination_folder(upload.folder, upload.name); !created) return created.error();
  return create_new_file(upload.part);
}

// One piece of an upload sent in pieces: appended to the key's part file;
// the piece that completes the file saves it as a whole upload would.
Status receive_piece(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                     std::string_view code) {
  ResumableUploads& uploads = server.uploads;
  const ServerLimits& limits = server.limits;
  const std::uint64_t length = *request.content_length;
  const std::optional<PieceQuery> piece = parse_piece_query(request.query);
  if (!piece) return refuse(writer, status_bad_request);
  if (piece->size > limits.upload_limit) return refuse(writer, status_content_too_large);
  if (!fits(*piece, length)) return refuse(writer, status_bad_request);

  std::optional<NewUpload> fresh;
  if (piece->offset == 0) {
    std::optional<std::string> path = safe_upload_path(request.query);
    if (!path) return refuse(writer, status_bad_request);
    fs::path folder = server.shared->folder();
    fs::path part = folder / part_file_name(server.next_part.fetch_add(1));
    fresh = NewUpload{std::move(*path), std::move(folder), std::move(part)};
  }
  const Claim claim = uploads.claim({piece->key, code, piece->size, piece->offset}, fresh, writer, limits);
  if (claim.outcome == ClaimOutcome::size_mismatch) return refuse(writer, status_bad_request);
  if (claim.outcome == ClaimOutcome::conflict) return respond_received(writer, status_conflict, claim.received);
  KeptUpload& upload = *claim.upload;

  if (request.expect_continue) {
    if (const Status sent = send_all(writer, continue_response); !sent) {
      if (claim.is_new) {
        uploads.remove(upload);
      } else if (!uploads.release(upload, upload.received)) {
        (void)delete_file(upload.part);
      }
      return sent;
    }
  }

  Result<OpenFile> file = open_part_file(upload, claim.is_new);
  if (!file) {
    // A part file that is gone or cut short cannot be resumed: start over.
    uploads.remove(upload);
    (void)delete_file(upload.part);
    return refuse(writer, status_could_not_save);
  }
  const Copied copied = copy_body(reader, *file, piece->offset, length);
  uploads.detach(upload);
  const std::uint64_t received = piece->offset + copied.bytes;
  if (received == upload.size) {
    // Finishes even when "New code" dropped it meanwhile, as a whole upload would.
    const Result<std::string> final_name =
        save_part_file(server, std::move(*file), upload.folder, upload.part, upload.name, upload.size);
    if (!final_name) {
      uploads.remove(upload);
      return refuse(writer, status_could_not_save);
    }
    uploads.finish(upload, limits);
    return respond_saved(writer, *final_name);
  }
  if (const Status closed = file->close(); !closed) {
    uploads.remove(upload);
    (void)delete_file(upload.part);
    return refuse(writer, status_could_not_save);
  }
  if (!uploads.release(upload, received)) {
    (void)delete_file(upload.part);
    return refuse(writer, status_not_found);
  }
  // What was written stays: "Try again" goes on from it.
  if (copied.write_failed) return refuse(writer, status_could_not_save);
  if (copied.body_broke) return respond_received(writer, status_conflict, received);
  return respond_received(writer, status_ok, received);
}

}  // namespace

Result<std::string> save_part_file(ServerState& server, OpenFile file, const fs::path& folder, const fs::path& part,
                                   std::string_view safe_path, std::uint64_t size) {
  // "Sent" on the phone must survive a power cut: the data goes to the disk
  // before the move, and the new name after it, before anything is recorded.
  const Status flushed = flush_data(file);
  const Status closed = file.close();
  if (!flushed || !closed) {
    (void)delete_file(part);
    return flushed ? closed.error() : flushed.error();
  }
  // The folders are checked again just before the move: a link put in the
  // place of one since the upload began is refused, not followed.
  const Result<fs::path> destination = destination_folder(folder, safe_path);
  if (!destination) {
    (void)delete_file(part);
    return destination.error();
  }
  const std::size_t name_start = safe_path.rfind('/') + 1;  // 0 without a folder
  const Result<std::string> final_name = move_to_free_name(server, *destination, part, safe_path.substr(name_start));
  if (!final_name) {
    (void)delete_file(part);
    return final_name.error();
  }
  if (const Status named = flush_folder(*destination); !named) {
    // The name may not outlive a power cut: the phone is told it failed, so
    // nothing that it may still send again is kept under this name.
    (void)delete_file(*destination / path_from_utf8(*final_name));
    return named.error();
  }
  // Listed by its path below the receive folder.
  std::string shown = std::string(safe_path.substr(0, name_start)) + *final_name;
  server.shared->add_received(ReceivedFile{shown, size});
  return shown;
}

Status receive_upload(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                      std::string_view code) {
  if (!request.content_length) return refuse(writer, status_length_required);
  if (asks_for_pieces(request.query)) return receive_piece(server, reader, writer, request, code);
  const std::uint64_t length = *request.content_length;
  if (length > server.limits.upload_limit) return refuse(writer, status_content_too_large);

  const std::optional<std::string> path = safe_upload_path(request.query);
  if (!path) return refuse(writer, status_bad_request);
  if (request.expect_continue) {
    if (const Status sent = send_all(writer, continue_response); !sent) return sent;
  }

  const fs::path folder = server.shared->folder();
  if (!destination_folder(folder, *path)) return refuse(writer, status_could_not_save);
  const fs::path part = folder / part_file_name(server.next_part.fetch_add(1));
  Result<OpenFile> file = create_new_file(part);
  // Whatever already has the part file's name was not made by this upload: leave it.
  if (!file) return refuse(writer, status_could_not_save);

  if (copy_body(reader, *file, 0, length).bytes != length) {
    (void)file->close();
    (void)delete_file(part);
    return refuse(writer, status_could_not_save);
  }
  const Result<std::string> final_name = save_part_file(server, std::move(*file), folder, part, *path, length);
  if (!final_name) return refuse(writer, status_could_not_save);
  return respond_saved(writer, *final_name);
}

bool asks_for_count(const Request& request) { return query_parameter(request.query, key_parameter).has_value(); }

Status report_received(ServerState& server, const Socket& writer, const Request& request, std::string_view code) {
  const std::optional<std::string_view> key = query_parameter(request.query, key_parameter);
  if (!key || !is_key(*key)) return refuse(writer, status_bad_request);
  return respond_received(writer, status_ok, server.uploads.received(*key, code, server.limits));
}

}  // namespace sorvik

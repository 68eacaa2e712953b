#include "server/upload_pieces.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "server/arrival_reports.hpp"
#include "server/kept_uploads.hpp"
#include "server/parsing.hpp"
#include "server/query.hpp"
#include "server/server_state.hpp"
#include "server/upload.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

constexpr std::string_view key_parameter = "key=";
constexpr std::string_view size_parameter = "size=";
constexpr std::string_view offset_parameter = "offset=";
constexpr std::size_t key_length = 32;

Result<void> respond_received(const Socket& writer, std::string_view status, std::uint64_t received) {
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

// Whether a claimed upload's part file can take the piece.
enum class Readiness {
  ready,       // positioned at the count kept
  start_over,  // gone, cut short or no longer this upload's file: drop the upload
  failed,      // a passing error (access, handles, input/output): keep the upload
};

Readiness make_ready(ServerState& server, KeptLease& lease) {
  KeptUpload& upload = lease.upload();
  if (lease.is_new()) {
    Result<OpenFolder> made = destination_folder(upload.folder, upload.name);
    if (!made) return Readiness::start_over;
    Result<PartFile> part = PartFile::create(server.next_part, upload.folder);
    if (!part) {
      made->remove_created();
      return Readiness::start_over;
    }
    upload.part = std::move(*part);
    return Readiness::ready;
  }
  // Between pieces anyone who can write to the folder could have put
  // something else under the name; the bytes go only to the file created.
  const Result<NameHolds> holds = upload.part.name_holds();
  if (!holds) return Readiness::failed;
  if (*holds != NameHolds::this_file) return Readiness::start_over;
  // A piece behind one in flight writes past it; cutting the file now
  // would cut the bytes arriving before it.
  if (lease.follows()) return Readiness::ready;
  const Result<FileMetadata> metadata = file_metadata(upload.part.file());
  if (!metadata) return Readiness::failed;
  // Bytes lost from the file cannot be resumed; a gap is never filled.
  if (metadata->size < upload.received) return Readiness::start_over;
  // Bytes past the count (a piece cut short, or one after it) are dropped.
  if (!write_from(upload.part.file(), upload.received)) return Readiness::failed;
  return Readiness::ready;
}

// Saves a claimed upload that holds every byte. When the save fails but the
// bytes on the disk can still be trusted (a read-only or unreachable folder,
// access denied), the upload stays with its whole count, and the phone's next
// try saves it without sending anything again; otherwise it starts over.
Result<std::string> save_whole(ServerState& server, KeptLease& lease, const Request& request) {
  KeptUpload& upload = lease.upload();
  Result<std::string> final_name = upload.part.save(server.save_lock, *server.shared, upload.name, upload.size);
  if (final_name) {
    report_saved_file(*server.shared, request, *final_name);
    lease.finish();
  } else if (upload.part.bytes_trusted()) {
    (void)lease.commit(upload.size);
  } else {
    lease.abandon();
  }
  return final_name;
}

}  // namespace

bool asks_for_pieces(std::string_view query) {
  return query_parameter(query, key_parameter) || query_parameter(query, size_parameter) ||
         query_parameter(query, offset_parameter);
}

Result<void> receive_piece(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                           std::string_view code) {
  KeptUploads& uploads = server.uploads;
  const ServerLimits& limits = server.limits;
  const std::uint64_t length = *request.content_length;
  const std::optional<PieceQuery> piece = parse_piece_query(request.query);
  if (!piece) return refuse(writer, http_bad_request);
  if (piece->size > limits.upload_limit) return refuse(writer, http_content_too_large);
  if (!fits(*piece, length)) return refuse(writer, http_bad_request);

  std::optional<NewUpload> fresh;
  if (piece->offset == 0) {
    std::optional<std::string> path = safe_upload_path(request.query);
    if (!path) return refuse(writer, http_bad_request);
    fresh = NewUpload{std::move(*path), server.shared->folder()};
  }
  Claim claim = uploads.claim({piece->key, code, piece->size, piece->offset, length}, fresh, writer, limits);
  switch (claim.outcome) {
    case ClaimOutcome::size_mismatch:
      return refuse(writer, http_bad_request);
    case ClaimOutcome::conflict:
      if (claim.received == piece->size) {
        // The whole count may stand for an upload whose save failed: the
        // phone takes it as saved, so it is saved first.
        Claim unsaved = uploads.claim_unsaved(piece->key, code, writer, limits);
        if (unsaved.lease) {
          unsaved.lease->stop_receiving();
          if (!save_whole(server, *unsaved.lease, request)) return refuse(writer, http_could_not_save);
        }
      }
      return respond_received(writer, http_conflict, claim.received);
    case ClaimOutcome::full:
      return refuse(writer, http_could_not_save);
    case ClaimOutcome::claimed:
      break;
  }
  KeptLease& lease = *claim.lease;
  KeptUpload& upload = lease.upload();

  // From here every early return hands the piece back with nothing counted.
  if (const Result<void> accepted = reader.accept_body(); !accepted) return accepted;
  switch (make_ready(server, lease)) {
    case Readiness::ready:
      break;
    case Readiness::start_over:
      // The phone asks again, is told 0 and starts from the first byte.
      lease.abandon();
      return refuse(writer, http_could_not_save);
    case Readiness::failed:
      // "Try again" and the automatic retries go on from the count kept.
      return refuse(writer, http_could_not_save);
  }

  if (!lease.follows()) {
    if (!upload.transfer) {
      upload.transfer =
          server.shared->transfers.start(TransferDirection::upload, upload.name, upload.size, piece->offset);
    }
    upload.transfer.resume_at(piece->offset);
    lease.ready();
  }
  const Copied copied = copy_body(reader, upload.part.file(), piece->offset, length, &upload.transfer);
  lease.stop_receiving();
  const std::uint64_t received = piece->offset + copied.bytes;
  // A piece sent while the one before it was still arriving counts once
  // that one is in, and not at all when it fell short: the phone is told
  // the count to go on from.
  if (!lease.wait_turn()) {
    const std::optional<std::uint64_t> count = lease.hand_back();
    if (!count) return refuse(writer, http_not_found);
    return respond_received(writer, http_conflict, *count);
  }
  if (received == upload.size) {
    // Finishes even when "New code" dropped it meanwhile, as a whole upload would.
    const Result<std::string> final_name = save_whole(server, lease, request);
    if (!final_name) return refuse(writer, http_could_not_save);
    return respond_saved(writer, *final_name);
  }
  if (!lease.commit(received)) return refuse(writer, http_not_found);
  // What was written stays: "Try again" goes on from it.
  if (copied.write_failed) return refuse(writer, http_could_not_save);
  if (copied.body_broke) return respond_received(writer, http_conflict, received);
  return respond_received(writer, http_ok, received);
}

bool asks_for_count(const Request& request) { return query_parameter(request.query, key_parameter).has_value(); }

Result<void> report_received(ServerState& server, const Socket& writer, const Request& request, std::string_view code) {
  const std::optional<std::string_view> key = query_parameter(request.query, key_parameter);
  if (!key || !is_key(*key)) return refuse(writer, http_bad_request);
  Claim claim = server.uploads.claim_unsaved(*key, code, writer, server.limits);
  if (!claim.lease) return respond_received(writer, http_ok, claim.received);
  // Every byte is here, only the save failed: it is tried again now, and the
  // phone hears the whole count only once the file is saved.
  claim.lease->stop_receiving();
  const std::uint64_t size = claim.lease->upload().size;
  if (!save_whole(server, *claim.lease, request)) return refuse(writer, http_could_not_save);
  return respond_received(writer, http_ok, size);
}

}  // namespace sorvik

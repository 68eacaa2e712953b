#include "server/resumable_uploads.hpp"

#include <algorithm>
#include <chrono>

#include "core/app_state.hpp"
#include "server/arrival_reports.hpp"
#include "server/server_state.hpp"
#include "server/text.hpp"
#include "server/upload.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

constexpr std::string_view key_parameter = "key=";
constexpr std::string_view size_parameter = "size=";
constexpr std::string_view offset_parameter = "offset=";
constexpr std::size_t key_length = 32;

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

KeptLease::KeptLease(KeptLease&& other) noexcept
    : table_(other.table_), upload_(std::move(other.upload_)), is_new_(other.is_new_) {}

KeptLease::~KeptLease() {
  if (upload_) (void)table_->decide(*upload_, ResumableUploads::Decision::hand_back, upload_->received);
}

void KeptLease::stop_receiving() { table_->stop_receiving(*upload_); }

bool KeptLease::commit(std::uint64_t received) {
  const auto upload = std::move(upload_);
  return table_->decide(*upload, ResumableUploads::Decision::hand_back, received);
}

void KeptLease::finish() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, ResumableUploads::Decision::finish, upload->received);
}

void KeptLease::abandon() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, ResumableUploads::Decision::abandon, upload->received);
}

template <typename Matches>
void ResumableUploads::drop_matching(Matches matches, std::vector<PartFile>& doomed) {
  std::erase_if(uploads_, [&](const std::shared_ptr<KeptUpload>& upload) {
    const bool leased = upload->state != KeptState::paused;
    if (!matches(Activity{upload->code, upload->last_active, leased})) return false;
    // A leased upload's part file belongs to its request until the lease ends.
    if (leased) {
      upload->state = KeptState::dropped;
    } else {
      doomed.push_back(std::move(upload->part));
    }
    return true;
  });
  std::erase_if(finished_, [&](const FinishedUpload& upload) {
    return matches(Activity{upload.code, upload.finished, false});
  });
  handed_back_.notify_all();
}

const FinishedUpload* ResumableUploads::find_finished(std::string_view key) const {
  const auto found = std::ranges::find(finished_, key, &FinishedUpload::key);
  return found == finished_.end() ? nullptr : &*found;
}

void ResumableUploads::drop_stale(std::string_view code, const ServerLimits& limits, std::vector<PartFile>& doomed) {
  const SteadyTime now = steady_now();
  drop_matching(
      [&](const Activity& upload) {
        // "New code" drops these at once; this only covers a code change the
        // table was not told of.
        return !upload.leased && (upload.code != code || now - upload.last_active > limits.kept_upload_idle);
      },
      doomed);
}

ResumableUploads::Found ResumableUploads::find_idle(std::unique_lock<std::mutex>& lock, std::string_view key,
                                                    const ServerLimits& limits, bool& leased) {
  leased = false;
  const SteadyTime until = steady_now() + limits.socket_timeout;
  const auto find = [&] {
    return std::ranges::find_if(uploads_, [&](const auto& upload) { return upload->key == key; });
  };
  for (;;) {
    const Found found = find();
    if (found == uploads_.end() || (*found)->state == KeptState::paused) return found;
    // A phone that lost its Wi-Fi leaves a half-open connection behind;
    // ending it lets the phone go on at once instead of after the time-out.
    if ((*found)->state == KeptState::receiving) (void)shutdown_connection(*(*found)->connection);
    if (handed_back_.wait_until(lock, until) == std::cv_status::timeout) {
      leased = true;
      return find();
    }
  }
}

Claim ResumableUploads::claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
                              const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  Claim claim;
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    drop_stale(start.code, limits, doomed);
    bool leased = false;
    const Found found = find_idle(lock, start.key, limits, leased);
    const FinishedUpload* finished = found == uploads_.end() ? find_finished(start.key) : nullptr;
    if (leased) {
      claim.outcome = ClaimOutcome::conflict;
      claim.received = found == uploads_.end() ? 0 : (*found)->received;
    } else if (finished) {
      // Saved whole already: the phone lost the answer and is told so.
      claim.outcome = finished->size == start.size ? ClaimOutcome::conflict : ClaimOutcome::size_mismatch;
      claim.received = finished->size;
    } else if (found == uploads_.end()) {
      if (start.offset != 0 || !fresh) {
        claim.outcome = ClaimOutcome::conflict;
      } else {
        // Full: the upload idle longest makes room; one owned by a request never does.
        if (uploads_.size() >= limit_) {
          const auto oldest = std::ranges::min_element(uploads_, [](const auto& left, const auto& right) {
            const bool left_paused = left->state == KeptState::paused;
            if (left_paused != (right->state == KeptState::paused)) return left_paused;
            return left->last_active < right->last_active;
          });
          if (oldest != uploads_.end() && (*oldest)->state == KeptState::paused) {
            doomed.push_back(std::move((*oldest)->part));
            uploads_.erase(oldest);
          }
        }
        if (uploads_.size() >= limit_) {
          claim.outcome = ClaimOutcome::full;
        } else {
          auto upload = std::make_shared<KeptUpload>(KeptUpload{.key = std::string(start.key),
                                                                .code = std::string(start.code),
                                                                .name = fresh->name,
                                                                .folder = fresh->folder,
                                                                .size = start.size,
                                                                .received = 0,
                                                                .last_active = steady_now(),
                                                                .state = KeptState::receiving,
                                                                .connection = &connection,
                                                                .part = {}});
          uploads_.push_back(upload);
          claim.outcome = ClaimOutcome::claimed;
          claim.lease.emplace(*this, std::move(upload), true);
        }
      }
    } else if ((*found)->size != start.size) {
      claim.outcome = ClaimOutcome::size_mismatch;
    } else if ((*found)->received != start.offset) {
      claim.outcome = ClaimOutcome::conflict;
      claim.received = (*found)->received;
    } else {
      KeptUpload& upload = **found;
      upload.state = KeptState::receiving;
      upload.connection = &connection;
      upload.last_active = steady_now();
      claim.outcome = ClaimOutcome::claimed;
      claim.lease.emplace(*this, *found, false);
      claim.received = upload.received;
    }
  }
  delete_part_files(std::move(doomed));
  return claim;
}

std::uint64_t ResumableUploads::received(std::string_view key, std::string_view code, const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  std::uint64_t count = 0;
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    drop_stale(code, limits, doomed);
    bool leased = false;
    const Found found = find_idle(lock, key, limits, leased);
    if (found != uploads_.end()) {
      count = (*found)->received;
    } else if (const FinishedUpload* finished = find_finished(key)) {
      count = finished->size;
    }
  }
  delete_part_files(std::move(doomed));
  return count;
}

Claim ResumableUploads::claim_unsaved(std::string_view key, std::string_view code, const Socket& connection,
                                      const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  Claim claim;
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    drop_stale(code, limits, doomed);
    bool leased = false;
    const Found found = find_idle(lock, key, limits, leased);
    if (found != uploads_.end()) {
      KeptUpload& upload = **found;
      claim.received = upload.received;
      if (!leased && upload.received == upload.size) {
        upload.state = KeptState::receiving;
        upload.connection = &connection;
        upload.last_active = steady_now();
        claim.outcome = ClaimOutcome::claimed;
        claim.lease.emplace(*this, *found, false);
      }
    } else if (const FinishedUpload* finished = find_finished(key)) {
      claim.received = finished->size;
    }
  }
  delete_part_files(std::move(doomed));
  return claim;
}

void ResumableUploads::stop_receiving(KeptUpload& upload) {
  const std::lock_guard lock(lock_);
  upload.connection = nullptr;
  if (upload.state == KeptState::receiving) upload.state = KeptState::saving;
}

bool ResumableUploads::decide(KeptUpload& upload, Decision decision, std::uint64_t received) {
  std::vector<PartFile> doomed;
  bool kept = false;
  {
    const std::lock_guard lock(lock_);
    const bool dropped = upload.state == KeptState::dropped;
    const auto take_out = [&] {
      std::erase_if(uploads_,
                    [&](const std::shared_ptr<KeptUpload>& kept_upload) { return kept_upload.get() == &upload; });
      upload.state = KeptState::dropped;
    };
    upload.connection = nullptr;
    switch (decision) {
      case Decision::hand_back:
        if (dropped || !upload.part.is_open()) {
          // Dropped meanwhile, or a new upload that never got its part file.
          take_out();
          doomed.push_back(std::move(upload.part));
        } else {
          kept = true;
          upload.received = received;
          upload.state = KeptState::paused;
          upload.last_active = steady_now();
        }
        break;
      case Decision::finish:
        // One dropped meanwhile ("New code", closing) belongs to a link that is gone.
        if (!dropped) {
          finished_.push_back(FinishedUpload{upload.key, upload.code, upload.size, steady_now()});
          if (finished_.size() > limit_) finished_.pop_front();
        }
        take_out();
        break;
      case Decision::abandon:
        take_out();
        doomed.push_back(std::move(upload.part));
        break;
    }
    handed_back_.notify_all();
  }
  delete_part_files(std::move(doomed));
  return kept;
}

void ResumableUploads::delete_part_files(std::vector<PartFile> doomed) {
  {
    const std::lock_guard lock(lock_);
    for (PartFile& part : undeleted_) doomed.push_back(std::move(part));
    undeleted_.clear();
  }
  std::vector<PartFile> failed;
  for (PartFile& part : doomed) {
    if (!part.discard()) failed.push_back(std::move(part));
  }
  if (failed.empty()) return;
  const std::lock_guard lock(lock_);
  for (PartFile& part : failed) undeleted_.push_back(std::move(part));
  // Each holds a handle: past the bound the oldest are left where they are.
  if (undeleted_.size() > limit_) {
    undeleted_.erase(undeleted_.begin(), undeleted_.begin() + static_cast<std::ptrdiff_t>(undeleted_.size() - limit_));
  }
}

void ResumableUploads::drop_other_codes(std::string_view code) {
  std::vector<PartFile> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([&](const Activity& upload) { return upload.code != code; }, doomed);
  }
  delete_part_files(std::move(doomed));
}

void ResumableUploads::drop_all() {
  std::vector<PartFile> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([](const Activity&) { return true; }, doomed);
  }
  delete_part_files(std::move(doomed));
}

std::size_t ResumableUploads::size() const {
  const std::lock_guard lock(lock_);
  return uploads_.size();
}

std::size_t ResumableUploads::undeleted() const {
  const std::lock_guard lock(lock_);
  return undeleted_.size();
}

namespace {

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
    Result<PartFile> part = PartFile::create(server, upload.folder);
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
  const Result<FileMetadata> metadata = file_metadata(upload.part.file());
  if (!metadata) return Readiness::failed;
  // Bytes lost from the file cannot be resumed; a gap is never filled.
  if (metadata->size < upload.received) return Readiness::start_over;
  if (!write_from(upload.part.file(), upload.received)) return Readiness::failed;
  return Readiness::ready;
}

// Saves a claimed upload that holds every byte. When the save fails but the
// bytes on the disk can still be trusted (a read-only or unreachable folder,
// access denied), the upload stays with its whole count, and the phone's next
// try saves it without sending anything again; otherwise it starts over.
Result<std::string> save_whole(ServerState& server, KeptLease& lease, const Request& request) {
  KeptUpload& upload = lease.upload();
  Result<std::string> final_name = upload.part.save(server, upload.name, upload.size);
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
    fresh = NewUpload{std::move(*path), server.shared->folder()};
  }
  Claim claim = uploads.claim({piece->key, code, piece->size, piece->offset}, fresh, writer, limits);
  switch (claim.outcome) {
    case ClaimOutcome::size_mismatch:
      return refuse(writer, status_bad_request);
    case ClaimOutcome::conflict:
      if (claim.received == piece->size) {
        // The whole count may stand for an upload whose save failed: the
        // phone takes it as saved, so it is saved first.
        Claim unsaved = uploads.claim_unsaved(piece->key, code, writer, limits);
        if (unsaved.lease) {
          unsaved.lease->stop_receiving();
          if (!save_whole(server, *unsaved.lease, request)) return refuse(writer, status_could_not_save);
        }
      }
      return respond_received(writer, status_conflict, claim.received);
    case ClaimOutcome::full:
      return refuse(writer, status_could_not_save);
    case ClaimOutcome::claimed:
      break;
  }
  KeptLease& lease = *claim.lease;
  KeptUpload& upload = lease.upload();

  // From here every early return hands the upload back as it was claimed.
  if (request.expect_continue) {
    if (const Status sent = send_all(writer, continue_response); !sent) return sent;
  }
  switch (make_ready(server, lease)) {
    case Readiness::ready:
      break;
    case Readiness::start_over:
      // The phone asks again, is told 0 and starts from the first byte.
      lease.abandon();
      return refuse(writer, status_could_not_save);
    case Readiness::failed:
      // "Try again" and the automatic retries go on from the count kept.
      return refuse(writer, status_could_not_save);
  }

  const Copied copied = copy_body(reader, upload.part.file(), piece->offset, length);
  lease.stop_receiving();
  const std::uint64_t received = piece->offset + copied.bytes;
  if (received == upload.size) {
    // Finishes even when "New code" dropped it meanwhile, as a whole upload would.
    const Result<std::string> final_name = save_whole(server, lease, request);
    if (!final_name) return refuse(writer, status_could_not_save);
    return respond_saved(writer, *final_name);
  }
  if (!lease.commit(received)) return refuse(writer, status_not_found);
  // What was written stays: "Try again" goes on from it.
  if (copied.write_failed) return refuse(writer, status_could_not_save);
  if (copied.body_broke) return respond_received(writer, status_conflict, received);
  return respond_received(writer, status_ok, received);
}

bool asks_for_count(const Request& request) { return query_parameter(request.query, key_parameter).has_value(); }

Status report_received(ServerState& server, const Socket& writer, const Request& request, std::string_view code) {
  const std::optional<std::string_view> key = query_parameter(request.query, key_parameter);
  if (!key || !is_key(*key)) return refuse(writer, status_bad_request);
  Claim claim = server.uploads.claim_unsaved(*key, code, writer, server.limits);
  if (!claim.lease) return respond_received(writer, status_ok, claim.received);
  // Every byte is here, only the save failed: it is tried again now, and the
  // phone hears the whole count only once the file is saved.
  claim.lease->stop_receiving();
  const std::uint64_t size = claim.lease->upload().size;
  if (!save_whole(server, *claim.lease, request)) return refuse(writer, status_could_not_save);
  return respond_received(writer, status_ok, size);
}

}  // namespace sorvik

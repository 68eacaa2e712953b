#include "server/kept_uploads.hpp"

#include <algorithm>

namespace sorvik {
namespace {

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

std::vector<PieceInFlight>::iterator find_piece(KeptUpload& upload, std::uint64_t offset) {
  return std::ranges::find(upload.pieces, offset, &PieceInFlight::offset);
}

// A phone that lost its Wi-Fi leaves half-open connections behind; ending
// them lets the phone go on at once instead of after the time-out.
void end_connections(const KeptUpload& upload) {
  for (const PieceInFlight& piece : upload.pieces) {
    if (piece.connection) (void)shutdown_connection(*piece.connection);
  }
}

// Whether a piece goes on from the last piece in flight: the phone sent
// that one whole and started the next.
bool continues(const KeptUpload& upload, const PieceStart& start) {
  return !upload.pieces.empty() && upload.size == start.size && start.offset == upload.pieces.back().end &&
         start.offset < upload.size;
}

}  // namespace

KeptLease::KeptLease(KeptLease&& other) noexcept
    : table_(other.table_),
      upload_(std::move(other.upload_)),
      offset_(other.offset_),
      is_new_(other.is_new_),
      follows_(other.follows_) {}

KeptLease::~KeptLease() {
  if (upload_) (void)table_->decide(*upload_, offset_, KeptUploads::Decision::hand_back, std::nullopt);
}

void KeptLease::ready() { table_->ready(*upload_, offset_); }

void KeptLease::stop_receiving() { table_->stop_receiving(*upload_, offset_); }

bool KeptLease::wait_turn() { return table_->wait_turn(*upload_, offset_); }

bool KeptLease::commit(std::uint64_t received) {
  const auto upload = std::move(upload_);
  return table_->decide(*upload, offset_, KeptUploads::Decision::hand_back, received).has_value();
}

std::optional<std::uint64_t> KeptLease::hand_back() {
  const auto upload = std::move(upload_);
  return table_->decide(*upload, offset_, KeptUploads::Decision::hand_back, std::nullopt);
}

void KeptLease::finish() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, offset_, KeptUploads::Decision::finish, std::nullopt);
}

void KeptLease::abandon() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, offset_, KeptUploads::Decision::abandon, std::nullopt);
}

template <typename Matches>
void KeptUploads::drop_matching(Matches matches, std::vector<PartFile>& doomed) {
  std::erase_if(uploads_, [&](const std::shared_ptr<KeptUpload>& upload) {
    const bool leased = !upload->pieces.empty();
    if (!matches(Activity{upload->code, upload->last_active, leased})) return false;
    // A leased upload's part file belongs to its requests until the last lease ends.
    if (leased) {
      upload->dropped = true;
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

const FinishedUpload* KeptUploads::find_finished(std::string_view key) const {
  const auto found = std::ranges::find(finished_, key, &FinishedUpload::key);
  return found == finished_.end() ? nullptr : &*found;
}

void KeptUploads::drop_stale(std::string_view code, const ServerLimits& limits, std::vector<PartFile>& doomed) {
  const SteadyTime now = steady_now();
  drop_matching(
      [&](const Activity& upload) {
        // "New code" drops these at once; this only covers a code change the
        // table was not told of.
        return !upload.leased && (upload.code != code || now - upload.last_active > limits.kept_upload_idle);
      },
      doomed);
}

template <typename Joins>
KeptUploads::Found KeptUploads::find_idle(std::unique_lock<std::mutex>& lock, std::string_view key,
                                          const ServerLimits& limits, bool& leased, Joins joins) {
  leased = false;
  const SteadyTime until = steady_now() + limits.socket_timeout;
  const auto find = [&] {
    return std::ranges::find_if(uploads_, [&](const auto& upload) { return upload->key == key; });
  };
  for (;;) {
    const Found found = find();
    if (found == uploads_.end() || (*found)->pieces.empty()) return found;
    if (joins(**found)) {
      // The piece before may not have its part file yet, or room may have
      // to wait for the oldest piece's answer.
      const auto& pieces = (*found)->pieces;
      if (pieces.size() < pieces_in_flight_limit && pieces.back().ready) return found;
    } else {
      end_connections(**found);
    }
    if (handed_back_.wait_until(lock, until) == std::cv_status::timeout) {
      leased = true;
      return find();
    }
  }
}

Claim KeptUploads::claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
                         const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  Claim claim;
  const PieceInFlight piece{start.offset, start.offset + start.length, &connection, false};
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    turn_wait_ = limits.socket_timeout;
    drop_stale(start.code, limits, doomed);
    bool leased = false;
    const Found found =
        find_idle(lock, start.key, limits, leased, [&](const KeptUpload& upload) { return continues(upload, start); });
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
            const bool left_paused = left->pieces.empty();
            if (left_paused != right->pieces.empty()) return left_paused;
            return left->last_active < right->last_active;
          });
          if (oldest != uploads_.end() && (*oldest)->pieces.empty()) {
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
                                                                .pieces = {piece},
                                                                .dropped = false,
                                                                .part = {},
                                                                .transfer = {}});
          uploads_.push_back(upload);
          claim.outcome = ClaimOutcome::claimed;
          claim.lease.emplace(*this, std::move(upload), start.offset, true, false);
        }
      }
    } else if ((*found)->size != start.size) {
      claim.outcome = ClaimOutcome::size_mismatch;
    } else if (!(*found)->pieces.empty()) {
      // find_idle() hands back a busy upload only to a piece that joins it.
      KeptUpload& upload = **found;
      upload.pieces.push_back(piece);
      // Nothing can cut the part file under it: only a piece at the count
      // does that, and only with no piece in flight.
      upload.pieces.back().ready = true;
      upload.last_active = steady_now();
      claim.outcome = ClaimOutcome::claimed;
      claim.lease.emplace(*this, *found, start.offset, false, true);
      claim.received = upload.received;
    } else if ((*found)->received != start.offset) {
      claim.outcome = ClaimOutcome::conflict;
      claim.received = (*found)->received;
    } else {
      KeptUpload& upload = **found;
      upload.pieces.push_back(piece);
      upload.last_active = steady_now();
      claim.outcome = ClaimOutcome::claimed;
      claim.lease.emplace(*this, *found, start.offset, false, false);
      claim.received = upload.received;
    }
  }
  delete_part_files(std::move(doomed));
  return claim;
}

std::uint64_t KeptUploads::received(std::string_view key, std::string_view code, const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  std::uint64_t count = 0;
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    drop_stale(code, limits, doomed);
    bool leased = false;
    const Found found = find_idle(lock, key, limits, leased, [](const KeptUpload&) { return false; });
    if (found != uploads_.end()) {
      count = (*found)->received;
    } else if (const FinishedUpload* finished = find_finished(key)) {
      count = finished->size;
    }
  }
  delete_part_files(std::move(doomed));
  return count;
}

Claim KeptUploads::claim_unsaved(std::string_view key, std::string_view code, const Socket& connection,
                                 const ServerLimits& limits) {
  std::vector<PartFile> doomed;
  Claim claim;
  {
    std::unique_lock lock(lock_);
    limit_ = limits.kept_upload_limit;
    drop_stale(code, limits, doomed);
    bool leased = false;
    const Found found = find_idle(lock, key, limits, leased, [](const KeptUpload&) { return false; });
    if (found != uploads_.end()) {
      KeptUpload& upload = **found;
      claim.received = upload.received;
      if (!leased && upload.received == upload.size) {
        upload.pieces.push_back(PieceInFlight{upload.size, upload.size, &connection, false});
        upload.last_active = steady_now();
        claim.outcome = ClaimOutcome::claimed;
        claim.lease.emplace(*this, *found, upload.size, false, false);
      }
    } else if (const FinishedUpload* finished = find_finished(key)) {
      claim.received = finished->size;
    }
  }
  delete_part_files(std::move(doomed));
  return claim;
}

void KeptUploads::ready(KeptUpload& upload, std::uint64_t offset) {
  const std::lock_guard lock(lock_);
  if (const auto piece = find_piece(upload, offset); piece != upload.pieces.end()) piece->ready = true;
  handed_back_.notify_all();
}

void KeptUploads::stop_receiving(KeptUpload& upload, std::uint64_t offset) {
  const std::lock_guard lock(lock_);
  if (const auto piece = find_piece(upload, offset); piece != upload.pieces.end()) piece->connection = nullptr;
}

bool KeptUploads::wait_turn(KeptUpload& upload, std::uint64_t offset) {
  std::unique_lock lock(lock_);
  // The piece before began first and is answered first; one whose answer
  // never comes is given up after the socket time-out.
  const bool first = handed_back_.wait_until(
      lock, steady_now() + turn_wait_, [&] { return upload.pieces.empty() || upload.pieces.front().offset == offset; });
  return first && upload.received == offset;
}

std::optional<std::uint64_t> KeptUploads::decide(KeptUpload& upload, std::uint64_t offset, Decision decision,
                                                 std::optional<std::uint64_t> received) {
  std::vector<PartFile> doomed;
  std::optional<std::uint64_t> count;
  {
    const std::lock_guard lock(lock_);
    const auto piece = find_piece(upload, offset);
    // Bytes count only in order: a piece behind one that fell short holds
    // bytes after a gap, which the next piece at the count overwrites.
    const bool in_turn = piece == upload.pieces.begin() && upload.received == offset;
    if (piece != upload.pieces.end()) upload.pieces.erase(piece);
    const auto take_out = [&] {
      std::erase_if(uploads_,
                    [&](const std::shared_ptr<KeptUpload>& kept_upload) { return kept_upload.get() == &upload; });
      upload.dropped = true;
    };
    switch (decision) {
      case Decision::hand_back:
        if (received && in_turn) upload.received = *received;
        break;
      case Decision::finish:
        // One dropped meanwhile ("New code", closing) belongs to a link that is gone.
        if (!upload.dropped) {
          finished_.push_back(FinishedUpload{upload.key, upload.code, upload.size, steady_now()});
          if (finished_.size() > limit_) finished_.pop_front();
        }
        take_out();
        break;
      case Decision::abandon:
        take_out();
        // A piece behind this one would write into a file about to go.
        end_connections(upload);
        break;
    }
    if (upload.pieces.empty()) {
      if (upload.dropped || !upload.part.is_open()) {
        // Dropped, or a new upload that never got its part file; a saved
        // one's part file is closed and moved, and discarding it does nothing.
        take_out();
        doomed.push_back(std::move(upload.part));
      } else {
        upload.last_active = steady_now();
        // Between pieces the window shows it paused; saved or dropped, its line goes with it.
        if (upload.received != upload.size) upload.transfer.pause();
      }
    }
    if (!upload.dropped) count = upload.received;
    handed_back_.notify_all();
  }
  delete_part_files(std::move(doomed));
  return count;
}

void KeptUploads::delete_part_files(std::vector<PartFile> doomed) {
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

void KeptUploads::drop_other_codes(std::string_view code) {
  std::vector<PartFile> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([&](const Activity& upload) { return upload.code != code; }, doomed);
  }
  delete_part_files(std::move(doomed));
}

void KeptUploads::drop_all() {
  std::vector<PartFile> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([](const Activity&) { return true; }, doomed);
  }
  delete_part_files(std::move(doomed));
}

std::size_t KeptUploads::size() const {
  const std::lock_guard lock(lock_);
  return uploads_.size();
}

std::size_t KeptUploads::undeleted() const {
  const std::lock_guard lock(lock_);
  return undeleted_.size();
}

}  // namespace sorvik

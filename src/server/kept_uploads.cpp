#include "server/kept_uploads.hpp"

#include <algorithm>
#include <chrono>

namespace sorvik {
namespace {

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

KeptLease::KeptLease(KeptLease&& other) noexcept
    : table_(other.table_), upload_(std::move(other.upload_)), is_new_(other.is_new_) {}

KeptLease::~KeptLease() {
  if (upload_) (void)table_->decide(*upload_, KeptUploads::Decision::hand_back, upload_->received);
}

void KeptLease::stop_receiving() { table_->stop_receiving(*upload_); }

bool KeptLease::commit(std::uint64_t received) {
  const auto upload = std::move(upload_);
  return table_->decide(*upload, KeptUploads::Decision::hand_back, received);
}

void KeptLease::finish() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, KeptUploads::Decision::finish, upload->received);
}

void KeptLease::abandon() {
  const auto upload = std::move(upload_);
  (void)table_->decide(*upload, KeptUploads::Decision::abandon, upload->received);
}

template <typename Matches>
void KeptUploads::drop_matching(Matches matches, std::vector<PartFile>& doomed) {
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

KeptUploads::Found KeptUploads::find_idle(std::unique_lock<std::mutex>& lock, std::string_view key,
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

Claim KeptUploads::claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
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
                                                                .part = {},
                                                                .transfer = {}});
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

std::uint64_t KeptUploads::received(std::string_view key, std::string_view code, const ServerLimits& limits) {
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

Claim KeptUploads::claim_unsaved(std::string_view key, std::string_view code, const Socket& connection,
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

void KeptUploads::stop_receiving(KeptUpload& upload) {
  const std::lock_guard lock(lock_);
  upload.connection = nullptr;
  if (upload.state == KeptState::receiving) upload.state = KeptState::saving;
}

bool KeptUploads::decide(KeptUpload& upload, Decision decision, std::uint64_t received) {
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

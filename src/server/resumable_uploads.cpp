#include "server/resumable_uploads.hpp"

#include <algorithm>
#include <chrono>

#include "platform/file_entries.hpp"
#include "server/server.hpp"

namespace sorvik {
namespace {

SteadyTime steady_now() { return std::chrono::steady_clock::now(); }

void delete_files(const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) (void)delete_file(path);
}

}  // namespace

template <typename Matches>
void ResumableUploads::drop_matching(Matches matches, std::vector<std::filesystem::path>& doomed) {
  std::erase_if(uploads_, [&](const std::shared_ptr<KeptUpload>& upload) {
    if (!matches(Activity{upload->code, upload->last_active, upload->busy})) return false;
    // A busy upload's request deletes its part file when it cannot finish.
    if (upload->busy) {
      upload->dropped = true;
    } else {
      doomed.push_back(upload->part);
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

void ResumableUploads::drop_stale(std::string_view code, const ServerLimits& limits,
                                  std::vector<std::filesystem::path>& doomed) {
  const SteadyTime now = steady_now();
  drop_matching(
      [&](const Activity& upload) {
        // "New code" drops these at once; this only covers a code change the
        // table was not told of.
        return !upload.busy && (upload.code != code || now - upload.last_active > limits.kept_upload_idle);
      },
      doomed);
}

ResumableUploads::Found ResumableUploads::find_idle(std::unique_lock<std::mutex>& lock, std::string_view key,
                                                    const ServerLimits& limits, bool& busy) {
  busy = false;
  const SteadyTime until = steady_now() + limits.socket_timeout;
  for (;;) {
    const Found found = std::ranges::find_if(uploads_, [&](const auto& upload) { return upload->key == key; });
    if (found == uploads_.end() || !(*found)->busy) return found;
    // A phone that lost its Wi-Fi leaves a half-open connection behind;
    // ending it lets the phone go on at once instead of after the time-out.
    if ((*found)->connection != nullptr) (void)shutdown_connection(*(*found)->connection);
    if (handed_back_.wait_until(lock, until) == std::cv_status::timeout) {
      busy = true;
      return std::ranges::find_if(uploads_, [&](const auto& upload) { return upload->key == key; });
    }
  }
}

Claim ResumableUploads::claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
                              const ServerLimits& limits) {
  std::vector<std::filesystem::path> doomed;
  Claim claim;
  {
    std::unique_lock lock(lock_);
    drop_stale(start.code, limits, doomed);
    bool busy = false;
    const Found found = find_idle(lock, start.key, limits, busy);
    const FinishedUpload* finished = found == uploads_.end() ? find_finished(start.key) : nullptr;
    if (busy) {
      claim = Claim{ClaimOutcome::conflict, nullptr, false, found == uploads_.end() ? 0 : (*found)->received};
    } else if (finished) {
      // Saved whole already: the phone lost the answer and is told so.
      claim = Claim{finished->size == start.size ? ClaimOutcome::conflict : ClaimOutcome::size_mismatch, nullptr, false,
                    finished->size};
    } else if (found == uploads_.end()) {
      if (start.offset == 0 && fresh) {
        // Full: the upload idle longest makes room.
        if (uploads_.size() >= limits.kept_upload_limit) {
          const auto oldest = std::ranges::min_element(uploads_, [](const auto& left, const auto& right) {
            if (left->busy != right->busy) return !left->busy;
            return left->last_active < right->last_active;
          });
          if (oldest != uploads_.end() && !(*oldest)->busy) {
            doomed.push_back((*oldest)->part);
            uploads_.erase(oldest);
          }
        }
        auto upload = std::make_shared<KeptUpload>(KeptUpload{.key = std::string(start.key),
                                                              .code = std::string(start.code),
                                                              .name = fresh->name,
                                                              .folder = fresh->folder,
                                                              .part = fresh->part,
                                                              .size = start.size,
                                                              .received = 0,
                                                              .last_active = steady_now(),
                                                              .busy = true,
                                                              .connection = &connection,
                                                              .dropped = false});
        uploads_.push_back(upload);
        claim = Claim{ClaimOutcome::claimed, std::move(upload), true, 0};
      } else {
        claim.outcome = ClaimOutcome::conflict;
      }
    } else if ((*found)->size != start.size) {
      claim.outcome = ClaimOutcome::size_mismatch;
    } else if ((*found)->received != start.offset) {
      claim = Claim{ClaimOutcome::conflict, nullptr, false, (*found)->received};
    } else {
      KeptUpload& upload = **found;
      upload.busy = true;
      upload.connection = &connection;
      upload.last_active = steady_now();
      claim = Claim{ClaimOutcome::claimed, *found, false, upload.received};
    }
  }
  delete_files(doomed);
  return claim;
}

std::uint64_t ResumableUploads::received(std::string_view key, std::string_view code, const ServerLimits& limits) {
  std::vector<std::filesystem::path> doomed;
  std::uint64_t count = 0;
  {
    std::unique_lock lock(lock_);
    drop_stale(code, limits, doomed);
    bool busy = false;
    const Found found = find_idle(lock, key, limits, busy);
    if (found != uploads_.end()) {
      count = (*found)->received;
    } else if (const FinishedUpload* finished = find_finished(key)) {
      count = finished->size;
    }
  }
  delete_files(doomed);
  return count;
}

void ResumableUploads::detach(KeptUpload& upload) {
  const std::lock_guard lock(lock_);
  upload.connection = nullptr;
}

bool ResumableUploads::release(KeptUpload& upload, std::uint64_t received) {
  const std::lock_guard lock(lock_);
  upload.received = received;
  upload.busy = false;
  upload.connection = nullptr;
  upload.last_active = steady_now();
  handed_back_.notify_all();
  return !upload.dropped;
}

void ResumableUploads::remove(KeptUpload& upload) {
  const std::lock_guard lock(lock_);
  take_out(upload);
}

void ResumableUploads::take_out(KeptUpload& upload) {
  upload.busy = false;
  upload.connection = nullptr;
  upload.dropped = true;
  std::erase_if(uploads_, [&](const std::shared_ptr<KeptUpload>& kept) { return kept.get() == &upload; });
  handed_back_.notify_all();
}

void ResumableUploads::finish(KeptUpload& upload, const ServerLimits& limits) {
  const std::lock_guard lock(lock_);
  // One dropped meanwhile ("New code", closing) belongs to a link that is gone.
  if (!upload.dropped) {
    finished_.push_back(FinishedUpload{upload.key, upload.code, upload.size, steady_now()});
    if (finished_.size() > limits.kept_upload_limit) finished_.pop_front();
  }
  take_out(upload);
}

void ResumableUploads::drop_other_codes(std::string_view code) {
  std::vector<std::filesystem::path> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([&](const Activity& upload) { return upload.code != code; }, doomed);
  }
  delete_files(doomed);
}

void ResumableUploads::drop_all() {
  std::vector<std::filesystem::path> doomed;
  {
    const std::lock_guard lock(lock_);
    drop_matching([](const Activity&) { return true; }, doomed);
  }
  delete_files(doomed);
}

std::size_t ResumableUploads::size() const {
  const std::lock_guard lock(lock_);
  return uploads_.size();
}

}  // namespace sorvik

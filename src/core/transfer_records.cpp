/*
 * Follows the progress of running transfers and works out their speed and idle time when polled.
 * Starting one puts a record in the table and returns a handle that shares it. The handle updates
 * the record's atomics without the table's lock; snapshot reads them under that lock and compares
 * them with the readings it left in the record last time. Ending or destroying the handle takes
 * the record out of the table.
 */
#include "core/transfer_records.hpp"

#include <algorithm>

namespace sorvik {
namespace {

using Clock = TransferRecord::Clock;

// A poll sooner than this after the last reading keeps the last speed: the
// count over a few milliseconds says little.
constexpr std::chrono::milliseconds speed_interval{500};

TransferRecord::Clock::rep ticks(Clock::time_point time) { return time.time_since_epoch().count(); }

}  // namespace

// Rounds down to the step of its range: 47 gives 40, 200 gives 180 and 4000 gives 3600.
std::uint64_t coarse_age(std::uint64_t seconds) {
  constexpr std::uint64_t recent = 10;
  constexpr std::uint64_t minute = 60;
  constexpr std::uint64_t hour = 60 * minute;
  if (seconds < recent) return 0;
  if (seconds < minute) return seconds - seconds % recent;
  if (seconds < hour) return seconds - seconds % minute;
  return seconds - seconds % hour;
}

Transfer::Transfer(Transfer&& other) noexcept : table_(other.table_), record_(std::move(other.record_)) {
  other.table_ = nullptr;
}

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  if (this != &other) {
    // The record held so far must leave the table first, or it would stay listed with no handle
    // left to remove it. The self-check above keeps a self-move from ending its own transfer.
    end();
    table_ = other.table_;
    record_ = std::move(other.record_);
    other.table_ = nullptr;
  }
  return *this;
}

Transfer::~Transfer() { end(); }

void Transfer::add(std::uint64_t count) {
  if (!record_ || count == 0) return;
  // Relaxed order is enough, since the counter stands alone and no other data is published through
  // it.
  record_->bytes.fetch_add(count, std::memory_order_relaxed);
}

void Transfer::resume_at(std::uint64_t bytes) {
  if (!record_) return;
  // The count is replaced, not added to, so it may fall below what the last poll read; snapshot
  // allows for that.
  record_->bytes.store(bytes, std::memory_order_relaxed);
  record_->resumed_at.store(ticks(Clock::now()), std::memory_order_relaxed);
  record_->paused.store(false, std::memory_order_relaxed);
}

void Transfer::pause() {
  if (record_) record_->paused.store(true, std::memory_order_relaxed);
}

void Transfer::end() {
  // The table finds the record by its address, so the pointer is let go only afterwards. A second
  // call finds no record and does nothing.
  if (record_ && table_) table_->remove(record_.get());
  record_.reset();
  table_ = nullptr;
}

Transfer TransferRecords::start(TransferDirection direction, std::string name, std::uint64_t size,
                                std::uint64_t bytes) {
  auto record = std::make_shared<TransferRecord>();
  record->direction = direction;
  record->name = std::move(name);
  record->size = size;
  record->bytes.store(bytes);
  const Clock::time_point now = Clock::now();
  record->resumed_at.store(ticks(now));
  // The readings begin at the bytes already there, so a transfer that starts partway does not show
  // them as a burst of speed.
  record->sampled_bytes = bytes;
  record->sampled_at = now;
  record->seen_bytes = bytes;
  record->seen_moving_at = now;
  {
    // The id is taken under the same lock as the insertion, so ids rise in list order.
    const std::lock_guard lock(lock_);
    record->id = next_id_++;
    records_.push_back(record);
  }
  return Transfer(*this, std::move(record));
}

std::vector<TransferInfo> TransferRecords::snapshot() {
  const Clock::time_point now = Clock::now();
  std::vector<TransferInfo> infos;
  const std::lock_guard lock(lock_);
  infos.reserve(records_.size());
  for (const std::shared_ptr<TransferRecord>& record : records_) {
    const std::uint64_t bytes = record->bytes.load(std::memory_order_relaxed);
    const bool paused = record->paused.load(std::memory_order_relaxed);
    const Clock::duration since_sample = now - record->sampled_at;
    // A lower count would wrap the unsigned subtraction below. Moving the sample along during a
    // pause keeps the waiting time out of the first speed after it.
    if (paused || bytes < record->sampled_bytes) {
      record->speed = 0;
      record->sampled_bytes = bytes;
      record->sampled_at = now;
    } else if (since_sample >= speed_interval) {
      const double seconds = std::chrono::duration<double>(since_sample).count();
      // For example, 3,000,000 bytes over 1.5 seconds give 2,000,000. Dividing by the measured
      // time keeps the speed right when polls come late.
      record->speed = static_cast<std::uint64_t>(static_cast<double>(bytes - record->sampled_bytes) / seconds);
      record->sampled_bytes = bytes;
      record->sampled_at = now;
    }
    // Kept apart from the speed sample, so movement is noted even on a poll too early for a new
    // speed.
    if (bytes != record->seen_bytes) {
      record->seen_bytes = bytes;
      record->seen_moving_at = now;
    }
    // Idle time runs from the later of the resume and the last movement seen: bytes that last
    // moved 40 seconds ago in a transfer resumed 12 seconds ago give 12, shown as 10.
    const Clock::time_point resumed{Clock::duration(record->resumed_at.load(std::memory_order_relaxed))};
    const auto idle =
        std::chrono::duration_cast<std::chrono::seconds>(now - std::max(resumed, record->seen_moving_at)).count();
    // The count shown never exceeds the size. Idle can come out negative when a piece resumes
    // after `now` was read, and then counts as 0.
    infos.push_back(TransferInfo{.id = record->id,
                                 .direction = record->direction,
                                 .name = record->name,
                                 .bytes = std::min(bytes, record->size),
                                 .size = record->size,
                                 .speed = record->speed,
                                 .paused = paused,
                                 .idle = coarse_age(idle > 0 ? static_cast<std::uint64_t>(idle) : 0)});
  }
  return infos;
}

void TransferRecords::remove(const TransferRecord* record) {
  const std::lock_guard lock(lock_);
  std::erase_if(records_, [record](const std::shared_ptr<TransferRecord>& kept) { return kept.get() == record; });
}

}  // namespace sorvik

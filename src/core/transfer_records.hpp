#pragma once
// The transfers under way, as the window lists them: uploads from the phone
// (also those kept between pieces) and downloads to it. A connection thread
// starts a record and holds it while its bytes move; the window's status
// poll copies them once a second.
//
// The table has a lock of its own, taken only to add, remove or copy a
// record. The bytes moved are an atomic counter in the record, so a
// transfer never takes a lock per chunk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvik {

enum class TransferDirection { upload, download };

// One transfer as the window sees it.
struct TransferInfo {
  std::uint64_t id = 0;  // unique within the run
  TransferDirection direction = TransferDirection::upload;
  std::string name;  // an upload's safe path ("a/b/name"), a download's file or archive name
  std::uint64_t bytes = 0;
  std::uint64_t size = 0;
  std::uint64_t speed = 0;  // bytes per second since the window last asked; 0 while paused
  bool paused = false;      // a kept upload waiting for its next piece
  // Whole seconds since its bytes last moved, made coarse (see coarse_age).
  std::uint64_t idle = 0;
};

// Seconds since something happened, in steps the window can show without
// its text changing every second: 0 below 10 s, then tens of seconds below
// a minute, whole minutes below an hour, whole hours beyond.
std::uint64_t coarse_age(std::uint64_t seconds);

class TransferRecords;

// What one record holds; the handle and the table share it.
struct TransferRecord {
  using Clock = std::chrono::steady_clock;

  std::uint64_t id = 0;
  TransferDirection direction = TransferDirection::upload;
  std::string name;
  std::uint64_t size = 0;
  // Written by the thread moving the bytes, read by the poll. The clock is
  // read only when a piece starts, never per chunk: the poll notes when it
  // saw the count change, which is as exact as the window shows it.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<Clock::rep> resumed_at{0};  // Clock ticks
  std::atomic<bool> paused{false};
  // The poll's last readings, for the speed and the idle time; under the table's lock.
  std::uint64_t sampled_bytes = 0;
  Clock::time_point sampled_at;
  std::uint64_t speed = 0;
  std::uint64_t seen_bytes = 0;
  Clock::time_point seen_moving_at;
};

// A started transfer, owned by the thread (or the kept upload) it belongs
// to; its record leaves the table when it goes. Empty when default-made.
class Transfer {
 public:
  Transfer() = default;
  Transfer(Transfer&& other) noexcept;
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Counts bytes moved. Lock-free: called per chunk by the transfer's thread.
  void add(std::uint64_t count);
  // A kept upload's piece begins at `bytes`; the record moves again.
  void resume_at(std::uint64_t bytes);
  // A kept upload waits for its next piece.
  void pause();
  // Takes the record out of the table now.
  void end();

  explicit operator bool() const { return record_ != nullptr; }

 private:
  friend class TransferRecords;
  Transfer(TransferRecords& table, std::shared_ptr<TransferRecord> record)
      : table_(&table), record_(std::move(record)) {}

  TransferRecords* table_ = nullptr;
  std::shared_ptr<TransferRecord> record_;
};

// Safe from any thread. The table must outlive every Transfer it started.
class TransferRecords {
 public:
  // Adds a record, moving, with `bytes` already there.
  Transfer start(TransferDirection direction, std::string name, std::uint64_t size, std::uint64_t bytes = 0);
  // Every record, oldest first, with its speed since the last call.
  std::vector<TransferInfo> snapshot();

 private:
  friend class Transfer;
  void remove(const TransferRecord* record);

  std::mutex lock_;
  std::vector<std::shared_ptr<TransferRecord>> records_;
  std::uint64_t next_id_ = 1;
};

}  // namespace sorvik

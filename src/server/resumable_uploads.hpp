#pragma once
// The uploads that the phone sends in pieces, kept between pieces so that a
// broken connection resumes from the last byte saved, and the keys of the
// last ones saved whole, so a lost last answer does not send the file
// again. One lock guards the
// whole table; it is held only to look up, claim, hand back or remove an
// entry (and to end an older connection), never while a body is copied, and
// part files are deleted after it is released.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.hpp"
#include "server/http.hpp"

namespace sorvik {

struct ServerLimits;

// One kept upload. `key`, `code`, `name`, `folder`, `part` and `size` never
// change; the rest changes under the table's lock only.
struct KeptUpload {
  std::string key;
  std::string code;              // the link code it began under
  std::string name;              // safe name worked out from its first piece
  std::filesystem::path folder;  // the receive folder when it began
  std::filesystem::path part;    // holds bytes [0, received) of the file
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  SteadyTime last_active;
  // A request owns it: receiving a piece or saving the finished file.
  bool busy = false;
  // The connection receiving into it, ended when a newer request comes for the key.
  const Socket* connection = nullptr;
  // Taken out of the table while busy ("New code", closing): its request
  // finishes a complete file and deletes anything else.
  bool dropped = false;
};

// Where a piece claims to start.
struct PieceStart {
  std::string_view key;
  std::string_view code;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// What a new upload starts with when its first piece is claimed.
struct NewUpload {
  std::string name;
  std::filesystem::path folder;
  std::filesystem::path part;
};

// An upload saved whole, remembered so that a phone that lost the last
// answer is told the file is complete instead of sending it all again.
struct FinishedUpload {
  std::string key;
  std::string code;
  std::uint64_t size = 0;
  SteadyTime finished;
};

enum class ClaimOutcome {
  claimed,        // the piece may be written; `upload` is owned by the caller
  conflict,       // the offset is not what the computer holds (`received`)
  size_mismatch,  // the key is kept with another size
};

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::conflict;
  std::shared_ptr<KeptUpload> upload;
  bool is_new = false;
  std::uint64_t received = 0;
};

// Runs on the connection threads; "New code" comes on the event-loop thread
// and closing on the main thread.
class ResumableUploads {
 public:
  // Ends an older connection still receiving into the key, then claims the
  // upload for a piece starting at `start.offset`. An unknown key with offset
  // 0 starts a new upload from `fresh`, dropping the idle-longest one when
  // the table is full.
  Claim claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
              const ServerLimits& limits);

  // The byte count kept for the key, 0 when unknown. Ends an older
  // connection still receiving into it first, so the count is final.
  std::uint64_t received(std::string_view key, std::string_view code, const ServerLimits& limits);

  // The piece's connection is done with: the upload is no longer ended
  // through it, but stays owned (the answer is still to be saved or written).
  void detach(KeptUpload& upload);

  // Hands a claimed upload back after a piece with `received` bytes saved.
  // False when it was dropped meanwhile: the caller deletes the part file.
  bool release(KeptUpload& upload, std::uint64_t received);

  // Removes a claimed upload that cannot go on.
  void remove(KeptUpload& upload);

  // Removes a claimed upload whose file was saved whole; its key then counts
  // as complete (the whole size) until it is dropped like a kept upload.
  void finish(KeptUpload& upload, const ServerLimits& limits);

  // Drops every upload begun under another code. Paused ones are deleted;
  // a busy one finishes if its piece completes the file, else its request deletes it.
  void drop_other_codes(std::string_view code);

  // Drops every upload, the same way; for the window closing.
  void drop_all();

  std::size_t size() const;

 private:
  using Found = std::vector<std::shared_ptr<KeptUpload>>::iterator;
  // What dropping looks at, for kept and finished uploads alike.
  struct Activity {
    std::string_view code;
    SteadyTime last_active;
    bool busy = false;
  };
  // Runs with the lock held. Removes idle and foreign-code paused uploads,
  // adding their part files to `doomed`, and finished ones the same way.
  void drop_stale(std::string_view code, const ServerLimits& limits, std::vector<std::filesystem::path>& doomed);
  // Runs with the lock held: finds the key, first ending and waiting out a
  // request that owns it. End() when unknown. When the wait runs out (the
  // socket time-out) `busy` is set and the entry found is still owned: only
  // its last handed-back count may be read.
  Found find_idle(std::unique_lock<std::mutex>& lock, std::string_view key, const ServerLimits& limits, bool& busy);
  // Runs with the lock held: takes every matching upload out of the table.
  template <typename Matches>
  void drop_matching(Matches matches, std::vector<std::filesystem::path>& doomed);
  // Runs with the lock held: takes a claimed upload out and wakes its waiters.
  void take_out(KeptUpload& upload);
  // Runs with the lock held: the finished upload of this key, if remembered.
  const FinishedUpload* find_finished(std::string_view key) const;

  mutable std::mutex lock_;
  std::condition_variable handed_back_;
  std::vector<std::shared_ptr<KeptUpload>> uploads_;  // a few dozen at most
  std::deque<FinishedUpload> finished_;               // oldest first, as many at most
};

}  // namespace sorvik

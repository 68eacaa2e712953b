#pragma once
// The table that keeps each upload the phone sends in pieces from one piece
// to the next, so a broken connection resumes from the last byte saved, and
// remembers the keys of the last ones saved whole, so a lost last answer
// does not send the file again. The requests themselves are answered by the
// piece route (upload_pieces.hpp).
//
// A request claims an upload for its piece and gets a lease; the lease's
// commit, finish or abandon decides what follows, and a lease that goes
// without deciding (an early return, an exception) hands its piece back
// with nothing counted. Two pieces of one upload may be in flight at once,
// on two connections: a phone starts the next piece before the one ahead
// of it has all arrived, so the link is not idle while it waits for an
// answer and the next connection's slow start overlaps the last one's end. The
// second piece must start exactly where the first ends; it is written at
// its own offset and counts only once every byte before it is in. Each kept
// upload holds its part file open; the table is what deletes them. One lock
// guards the table; it is held only to look up, claim, hand back or remove
// an entry (and to end older connections), never while a body is copied,
// and part files are deleted after it is released.

#include <chrono>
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

#include "core/transfer_records.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"
#include "server/part_file.hpp"
#include "server/server.hpp"

namespace sorvik {

// How many pieces of one upload may be in flight at once.
constexpr std::size_t pieces_in_flight_limit = 2;

// A piece of a kept upload whose request holds a lease on it.
struct PieceInFlight {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // offset + the piece's length
  // Set while its body arrives only: the lease's request, which lives
  // longer than the lease. Ended when the phone starts over from the count.
  const Socket* connection = nullptr;
  // The part file can take a piece after this one: it exists and holds no
  // bytes beyond the count that a truncation could still cut.
  bool ready = false;
};

// One kept upload. `key`, `code`, `name`, `folder` and `size` never change;
// `received`, `pieces`, `dropped` and `last_active` change under the table's
// lock only. `part` and `transfer` are set up by the lease of the piece that
// starts at `received` before the piece is ready; after that they are only
// used (a positioned write, an atomic count), never replaced, until the
// last lease on the upload ends.
struct KeptUpload {
  std::string key;
  std::string code;              // the link code it began under
  std::string name;              // safe path ("a/b/name") worked out from its first piece
  std::filesystem::path folder;  // the receive folder when it began
  std::uint64_t size = 0;
  std::uint64_t received = 0;  // bytes [0, received) are in `part`
  SteadyTime last_active;
  std::vector<PieceInFlight> pieces;  // in the order of their offsets; paused when empty
  bool dropped = false;               // taken out ("New code", closing) while a lease still holds it
  PartFile part;                      // open from the first piece on
  // Its line in the window from the first piece until it leaves the table.
  Transfer transfer;
};

// Where a piece claims to start.
struct PieceStart {
  std::string_view key;
  std::string_view code;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// What a new upload starts with when its first piece is claimed.
struct NewUpload {
  std::string name;
  std::filesystem::path folder;
};

// An upload saved whole, remembered so that a phone that lost the last
// answer is told the file is complete instead of sending it all again.
struct FinishedUpload {
  std::string key;
  std::string code;
  std::uint64_t size = 0;
  SteadyTime finished;
};

class KeptUploads;

// A piece of a claimed upload, owned by one request. Runs on that request's thread.
class KeptLease {
 public:
  KeptLease(KeptUploads& table, std::shared_ptr<KeptUpload> upload, std::uint64_t offset, bool is_new, bool follows)
      : table_(&table), upload_(std::move(upload)), offset_(offset), is_new_(is_new), follows_(follows) {}
  KeptLease(KeptLease&& other) noexcept;
  KeptLease& operator=(KeptLease&&) = delete;
  KeptLease(const KeptLease&) = delete;
  KeptLease& operator=(const KeptLease&) = delete;
  // Hands the piece back with nothing counted, unless decided already.
  ~KeptLease();

  KeptUpload& upload() const { return *upload_; }
  bool is_new() const { return is_new_; }
  // Claimed behind a piece still in flight: the part file is ready, and the
  // lease must neither cut it nor restart the upload's progress line.
  bool follows() const { return follows_; }

  // The part file is set up and positioned: a piece may now follow this one.
  void ready();
  // The piece's connection is done with: the upload is no longer ended
  // through it, but stays owned (the answer is still to be made).
  void stop_receiving();
  // Waits (at most the socket time-out) until every piece before this one
  // is decided. True when the upload then holds every byte before this
  // piece, so that its own bytes can count; false when one before it fell
  // short, never ended or was dropped with the upload.
  bool wait_turn();
  // Hands the piece back, its bytes counted up to `received`; only after
  // wait_turn() said they can count. False when the upload was dropped
  // meanwhile: its part file is then deleted once no other piece uses it.
  bool commit(std::uint64_t received);
  // Hands the piece back with nothing counted, and returns the count the
  // upload holds; none when it was dropped.
  std::optional<std::uint64_t> hand_back();
  // The upload was saved whole; its key then counts as complete (the whole
  // size) until it is dropped like a kept upload.
  void finish();
  // The upload cannot go on: it leaves the table, a piece still in flight
  // behind this one is ended, and its part file is deleted where its name
  // still leads to it.
  void abandon();

 private:
  KeptUploads* table_;
  std::shared_ptr<KeptUpload> upload_;  // empty once decided
  std::uint64_t offset_ = 0;            // the piece's, which names it among those in flight
  bool is_new_ = false;
  bool follows_ = false;
};

enum class ClaimOutcome {
  claimed,        // the piece may be written; `lease` holds it
  conflict,       // the offset is neither the count held (`received`) nor where the piece in flight ends
  size_mismatch,  // the key is kept with another size
  full,           // a new upload, and every kept one is owned by a request
};

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::conflict;
  std::optional<KeptLease> lease;
  std::uint64_t received = 0;
};

// Runs on the connection threads; the drop for "New code" comes on the
// server's code-watch thread, and the drop for closing on the thread that
// stops the server (the main thread).
class KeptUploads {
 public:
  KeptUploads() = default;
  KeptUploads(const KeptUploads&) = delete;
  KeptUploads& operator=(const KeptUploads&) = delete;

  // Claims the upload for a piece starting at `start.offset`. A piece that
  // starts where the last piece in flight ends joins it, once that piece is
  // ready and there is room (waiting for both at most the socket time-out).
  // Any other piece ends the older connections still receiving into the key
  // and waits (as long at most) for them to hand the upload back: the phone
  // starts over from the count. An unknown key with offset 0 starts a new
  // upload from `fresh`, without a part file yet, dropping the idle-longest
  // one when the table is full.
  Claim claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
              const ServerLimits& limits);

  // The byte count kept for the key, 0 when unknown. Ends the older
  // connections still receiving into it first, so the count is final.
  std::uint64_t received(std::string_view key, std::string_view code, const ServerLimits& limits);

  // For a count: claims the upload under the key when it holds every byte
  // but is not saved yet (its save failed for a passing reason), so it can
  // be saved now. Otherwise no lease, and the count as received() gives it.
  Claim claim_unsaved(std::string_view key, std::string_view code, const Socket& connection,
                      const ServerLimits& limits);

  // Drops every upload begun under another code, deleting the part files of
  // paused ones; a leased one finishes if its piece completes the file, and
  // its lease deletes it otherwise. For "New code".
  void drop_other_codes(std::string_view code);

  // Drops every upload the same way; for closing.
  void drop_all();

  // Kept uploads, and part files whose delete failed and waits for another try.
  std::size_t size() const;
  std::size_t undeleted() const;

 private:
  friend class KeptLease;
  using Found = std::vector<std::shared_ptr<KeptUpload>>::iterator;
  // What dropping looks at, for kept and finished uploads alike.
  struct Activity {
    std::string_view code;
    SteadyTime last_active;
    bool leased = false;
  };

  // Called by the lease: hands back, finishes or abandons its piece. A piece
  // handed back counts `received` only when given and in turn.
  enum class Decision { hand_back, finish, abandon };
  // Returns the count the upload then holds; none once it is out of the table.
  std::optional<std::uint64_t> decide(KeptUpload& upload, std::uint64_t offset, Decision decision,
                                      std::optional<std::uint64_t> received);
  void ready(KeptUpload& upload, std::uint64_t offset);
  void stop_receiving(KeptUpload& upload, std::uint64_t offset);
  bool wait_turn(KeptUpload& upload, std::uint64_t offset);

  // Run with the lock held.
  void drop_stale(std::string_view code, const ServerLimits& limits, std::vector<PartFile>& doomed);
  // Finds the key, first ending and waiting out the requests that hold
  // pieces of it, unless `joins` says the piece may join them: then it
  // waits only for that. End() when unknown. When the wait runs out (the
  // socket time-out) `leased` is set and the entry found still has pieces
  // in flight: only its last handed-back count may be read.
  template <typename Joins>
  Found find_idle(std::unique_lock<std::mutex>& lock, std::string_view key, const ServerLimits& limits, bool& leased,
                  Joins joins);
  template <typename Matches>
  void drop_matching(Matches matches, std::vector<PartFile>& doomed);
  const FinishedUpload* find_finished(std::string_view key) const;

  // Run without the lock: deletes the doomed part files, with those whose
  // delete failed before; what fails again waits for the next change.
  void delete_part_files(std::vector<PartFile> doomed);

  mutable std::mutex lock_;
  std::condition_variable handed_back_;
  std::vector<std::shared_ptr<KeptUpload>> uploads_;                     // a few dozen at most
  std::deque<FinishedUpload> finished_;                                  // oldest first, as many at most
  std::vector<PartFile> undeleted_;                                      // as many at most
  std::size_t limit_ = ServerLimits{}.kept_upload_limit;                 // as last given
  std::chrono::milliseconds turn_wait_ = ServerLimits{}.socket_timeout;  // as last given
};

}  // namespace sorvik

#pragma once
// The table that keeps each upload the phone sends in pieces from one piece
// to the next, so a broken connection resumes from the last byte saved, and
// remembers the keys of the last ones saved whole, so a lost last answer
// does not send the file again. The requests themselves are answered by the
// piece route (upload_pieces.hpp).
//
// Each kept upload is in one state. A request claims it and gets a lease;
// the lease's commit, finish or abandon decides what follows, and a lease
// that goes without deciding (an early return, an exception) hands the
// upload back as it was. Each kept upload holds its part file open; the
// table is what deletes them. One lock guards the table; it is held only to
// look up, claim, hand back or remove an entry (and to end an older
// connection), never while a body is copied, and part files are deleted
// after it is released.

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

enum class KeptState {
  paused,     // in the table, waiting for its next piece
  receiving,  // a lease holds it and a piece is arriving on `connection`
  saving,     // a lease holds it; the piece is in, its answer is being made
  dropped,    // taken out ("New code", closing) while a lease still holds it
};

// One kept upload. `key`, `code`, `name`, `folder` and `size` never change;
// `state`, `received`, `last_active` and `connection` change under the
// table's lock only; `part` is used by the lease holder, or by the table
// while no lease holds it.
struct KeptUpload {
  std::string key;
  std::string code;              // the link code it began under
  std::string name;              // safe path ("a/b/name") worked out from its first piece
  std::filesystem::path folder;  // the receive folder when it began
  std::uint64_t size = 0;
  std::uint64_t received = 0;  // bytes [0, received) are in `part`
  SteadyTime last_active;
  KeptState state = KeptState::paused;
  // Set while receiving only: the lease's request, which lives longer than
  // the lease. Ended when a newer request comes for the key.
  const Socket* connection = nullptr;
  PartFile part;  // open from the first piece on
  // Its line in the window from the first piece until it leaves the table;
  // used by the lease holder.
  Transfer transfer;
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

// A claimed upload, owned by one request. Runs on that request's thread.
class KeptLease {
 public:
  KeptLease(KeptUploads& table, std::shared_ptr<KeptUpload> upload, bool is_new)
      : table_(&table), upload_(std::move(upload)), is_new_(is_new) {}
  KeptLease(KeptLease&& other) noexcept;
  KeptLease& operator=(KeptLease&&) = delete;
  KeptLease(const KeptLease&) = delete;
  KeptLease& operator=(const KeptLease&) = delete;
  // Hands the upload back as it was claimed, unless decided already.
  ~KeptLease();

  KeptUpload& upload() const { return *upload_; }
  bool is_new() const { return is_new_; }

  // The piece's connection is done with: the upload is no longer ended
  // through it, but stays owned (the answer is still to be made).
  void stop_receiving();
  // Hands the upload back with `received` bytes saved. False when it was
  // dropped meanwhile: its part file is then deleted.
  bool commit(std::uint64_t received);
  // The upload was saved whole; its key then counts as complete (the whole
  // size) until it is dropped like a kept upload.
  void finish();
  // The upload cannot go on: it leaves the table and its part file is
  // deleted where its name still leads to it.
  void abandon();

 private:
  KeptUploads* table_;
  std::shared_ptr<KeptUpload> upload_;  // empty once decided
  bool is_new_ = false;
};

enum class ClaimOutcome {
  claimed,        // the piece may be written; `lease` holds the upload
  conflict,       // the offset is not what the computer holds (`received`)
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

  // Ends an older connection still receiving into the key and waits (at
  // most the socket time-out) for it to hand the upload back, then claims
  // the upload for a piece starting at `start.offset`. An unknown key with
  // offset 0 starts a new upload from `fresh`, without a part file yet,
  // dropping the idle-longest one when the table is full.
  Claim claim(const PieceStart& start, const std::optional<NewUpload>& fresh, const Socket& connection,
              const ServerLimits& limits);

  // The byte count kept for the key, 0 when unknown. Ends an older
  // connection still receiving into it first, so the count is final.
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

  // Called by the lease: hands back, finishes or abandons the upload.
  enum class Decision { hand_back, finish, abandon };
  bool decide(KeptUpload& upload, Decision decision, std::uint64_t received);
  void stop_receiving(KeptUpload& upload);

  // Run with the lock held.
  void drop_stale(std::string_view code, const ServerLimits& limits, std::vector<PartFile>& doomed);
  // Finds the key, first ending and waiting out a request that owns it.
  // End() when unknown. When the wait runs out (the socket time-out)
  // `leased` is set and the entry found is still owned: only its last
  // handed-back count may be read.
  Found find_idle(std::unique_lock<std::mutex>& lock, std::string_view key, const ServerLimits& limits, bool& leased);
  template <typename Matches>
  void drop_matching(Matches matches, std::vector<PartFile>& doomed);
  const FinishedUpload* find_finished(std::string_view key) const;

  // Run without the lock: deletes the doomed part files, with those whose
  // delete failed before; what fails again waits for the next change.
  void delete_part_files(std::vector<PartFile> doomed);

  mutable std::mutex lock_;
  std::condition_variable handed_back_;
  std::vector<std::shared_ptr<KeptUpload>> uploads_;      // a few dozen at most
  std::deque<FinishedUpload> finished_;                   // oldest first, as many at most
  std::vector<PartFile> undeleted_;                       // as many at most
  std::size_t limit_ = ServerLimits{}.kept_upload_limit;  // as last given
};

}  // namespace sorvik

// The kept-upload table on its own, without sockets: how a lease ends on
// every path, dropping while a request holds an upload, the wait for a busy
// upload, and making room when the table is full.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/app_state.hpp"
#include "server/kept_uploads.hpp"
#include "server/server_state.hpp"
#include "support/links.hpp"
#include "support/temp_folder.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view code = "0123456789abcdef0123456789abcdef";

// Keys that differ in their last digit.
std::string key_number(std::size_t number) { return std::string(31, 'a') + "0123456789abcdef"[number % 16]; }

// Short waits, and room for two kept uploads.
ServerLimits table_limits() {
  ServerLimits limits;
  limits.socket_timeout = 300ms;
  limits.kept_upload_limit = 2;
  return limits;
}

class KeptUploadTable : public ::testing::Test {
 protected:
  // A server's state without a listener: only its table, part-file numbers,
  // save lock and received list are used.
  void start_again() {
    server_ = std::make_unique<ServerState>(std::make_shared<AppShared>(std::string(code), folder()), Socket(),
                                            table_limits());
  }

  // Claims a new upload of `size` bytes and gives it its part file, as its
  // first piece does.
  KeptLease claim_new(std::string_view key, std::uint64_t size, std::uint64_t length = 1) {
    Claim claim = table().claim({key, code, size, 0, length}, NewUpload{"file.bin", folder()}, connection_, limits_);
    EXPECT_EQ(claim.outcome, ClaimOutcome::claimed);
    Result<PartFile> part = PartFile::create(server_->next_part, folder());
    EXPECT_TRUE(part) << part.error().text;
    claim.lease->upload().part = std::move(*part);
    return std::move(*claim.lease);
  }

  // Writes `bytes` at `offset` of the leased upload's part file.
  static void write(KeptLease& lease, std::uint64_t offset, std::string_view bytes) {
    ASSERT_TRUE(write_from(lease.upload().part.file(), offset));
    ASSERT_TRUE(write_all(lease.upload().part.file(), bytes));
  }

  // A piece of `length` bytes; one byte unless told, so it never ends where another claims.
  Claim claim_at(std::string_view key, std::uint64_t size, std::uint64_t offset, std::uint64_t length = 1) {
    return table().claim({key, code, size, offset, length}, std::nullopt, connection_, limits_);
  }

  std::size_t files_in_folder() const {
    std::error_code ignored;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder(), ignored), {}));
  }

  fs::path folder() const { return temp_ / "received"; }

  KeptUploads& table() { return server_->uploads; }

  TempFolder temp_;
  const ServerLimits limits_ = table_limits();
  std::unique_ptr<ServerState> server_ = std::make_unique<ServerState>(
      std::make_shared<AppShared>(std::string(code), temp_ / "received"), Socket(), limits_);
  const Socket connection_;  // never open: there is no connection to end
};

// A request that holds an upload while "New code" or closing drops it: how
// it ends decides what is left.
TEST_F(KeptUploadTable, AnUploadDroppedWhileHeldEndsAsItsRequestEnds) {
  const struct {
    const char* what;
    void (*end)(KeptLease&, ServerState&);
    std::size_t files_left;  // in the receive folder
    std::size_t received;    // in the received list
  } cases[] = {
      {"the piece completes the file: it is saved",
       [](KeptLease& lease, ServerState& server) {
         write(lease, 0, "abcd");
         lease.stop_receiving();
         ASSERT_TRUE(lease.upload().part.save(server.save_lock, *server.shared, lease.upload().name, 4));
         lease.finish();
       },
       1, 1},
      {"the piece breaks off: its part file goes",
       [](KeptLease& lease, ServerState&) {
         write(lease, 0, "ab");
         EXPECT_FALSE(lease.commit(2));
       },
       0, 0},
      {"the request ends without a word: its part file goes",
       [](KeptLease& lease, ServerState&) { write(lease, 0, "ab"); }, 0, 0},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    fs::remove_all(folder());
    start_again();
    {
      KeptLease lease = claim_new(key_number(0), 4);
      table().drop_all();
      EXPECT_EQ(table().size(), 0U);
      // The request still owns its part file.
      EXPECT_EQ(files_in_folder(), 1U);
      item.end(lease, *server_);
    }
    EXPECT_EQ(files_in_folder(), item.files_left);
    EXPECT_EQ(server_->shared->received().size(), item.received);
    // Nothing of the dropped upload is remembered, a finished one included.
    EXPECT_EQ(table().received(key_number(0), code, limits_), 0U);
  }
}

TEST_F(KeptUploadTable, AHeldUploadIsWaitedForAtMostTheSocketTimeOut) {
  KeptLease lease = claim_new(key_number(0), 10);
  write(lease, 0, "abcd");
  ASSERT_TRUE(lease.commit(4));
  Claim held = claim_at(key_number(0), 10, 4);
  ASSERT_EQ(held.outcome, ClaimOutcome::claimed);

  const auto started = std::chrono::steady_clock::now();
  const Claim waited = claim_at(key_number(0), 10, 4);
  const auto waited_for = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(waited.outcome, ClaimOutcome::conflict);
  EXPECT_EQ(waited.received, 4U);  // the last count handed back
  EXPECT_GE(waited_for, limits_.socket_timeout);
  EXPECT_LT(waited_for, 5s);

  // Handed back meanwhile, it is claimed at once.
  auto later = std::async(std::launch::async, [&] { return claim_at(key_number(0), 10, 6).outcome; });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(held.lease->commit(6));
  EXPECT_EQ(later.get(), ClaimOutcome::claimed);
}

// The second of two pieces in flight joins once the first's part file is
// ready, and its bytes count only after the first one's.
TEST_F(KeptUploadTable, APieceBehindAnotherJoinsWhenItIsReadyAndCountsAfterIt) {
  KeptLease first = claim_new(key_number(0), 12, 6);
  auto joined = std::async(std::launch::async, [&] { return claim_at(key_number(0), 12, 6, 4); });
  EXPECT_EQ(joined.wait_for(100ms), std::future_status::timeout);
  first.ready();
  Claim second = joined.get();
  ASSERT_EQ(second.outcome, ClaimOutcome::claimed);
  EXPECT_TRUE(second.lease->follows());
  // Room for two only: a third waits, and gives up after the socket time-out.
  EXPECT_EQ(claim_at(key_number(0), 12, 10, 2).outcome, ClaimOutcome::conflict);

  ASSERT_TRUE(write_all_at(second.lease->upload().part.file(), "6789", 6));
  auto second_turn = std::async(std::launch::async, [&] { return second.lease->wait_turn(); });
  EXPECT_EQ(second_turn.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(write_all_at(first.upload().part.file(), "012345", 0));
  ASSERT_TRUE(first.wait_turn());
  ASSERT_TRUE(first.commit(6));
  ASSERT_TRUE(second_turn.get());
  ASSERT_TRUE(second.lease->commit(10));
  EXPECT_EQ(table().received(key_number(0), code, limits_), 10U);
}

// However the first of two pieces in flight ends, the part file stays while
// the second still writes to it, and goes with the last lease when the upload
// is gone.
TEST_F(KeptUploadTable, TwoPiecesInFlightEndTogether) {
  const struct {
    const char* what;
    void (*end_first)(KeptUploads&, KeptLease&);
    bool second_counts;      // what its wait_turn() says
    std::size_t files_left;  // after both ended
    std::uint64_t count;     // kept afterwards
  } cases[] = {
      {"dropped by \"New code\": both answers say so",
       [](KeptUploads& table, KeptLease& first) {
         table.drop_all();
         EXPECT_FALSE(first.commit(6));
       },
       true, 0, 0},
      {"the first cannot go on: the upload goes", [](KeptUploads&, KeptLease& first) { first.abandon(); }, false, 0, 0},
      {"the first falls short: the second is not counted",
       [](KeptUploads&, KeptLease& first) { EXPECT_TRUE(first.commit(3)); }, false, 1, 3},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    fs::remove_all(folder());
    start_again();
    KeptLease first = claim_new(key_number(0), 10, 6);
    first.ready();
    Claim second = claim_at(key_number(0), 10, 6, 4);
    ASSERT_EQ(second.outcome, ClaimOutcome::claimed);
    item.end_first(table(), first);
    EXPECT_EQ(files_in_folder(), 1U);
    EXPECT_EQ(second.lease->wait_turn(), item.second_counts);
    if (item.second_counts) {
      EXPECT_FALSE(second.lease->commit(10));
    } else {
      const std::optional<std::uint64_t> count = second.lease->hand_back();
      EXPECT_EQ(count.has_value(), item.files_left == 1);
    }
    EXPECT_EQ(files_in_folder(), item.files_left);
    EXPECT_EQ(table().received(key_number(0), code, limits_), item.count);
  }
}

TEST_F(KeptUploadTable, AFullTableMakesRoomOnlyFromPausedUploads) {
  std::optional<KeptLease> first = claim_new(key_number(0), 10);
  std::optional<KeptLease> second = claim_new(key_number(1), 10);
  // Every kept upload is held: a new one is refused and nothing is dropped.
  const Claim refused = table().claim({key_number(2), code, 10, 0, 1}, NewUpload{"c", folder()}, connection_, limits_);
  EXPECT_EQ(refused.outcome, ClaimOutcome::full);
  EXPECT_EQ(table().size(), 2U);
  EXPECT_EQ(files_in_folder(), 2U);

  write(*first, 0, "a");
  ASSERT_TRUE(first->commit(1));
  first.reset();
  // The one paused upload makes room, its part file deleted.
  KeptLease third = claim_new(key_number(2), 10);
  EXPECT_EQ(table().size(), 2U);
  EXPECT_EQ(files_in_folder(), 2U);
  EXPECT_EQ(table().received(key_number(0), code, limits_), 0U);
}

TEST_F(KeptUploadTable, AnExceptionBetweenClaimAndHandingBackKeepsTheUploadUsable) {
  {
    KeptLease lease = claim_new(key_number(0), 10);
    write(lease, 0, "abcd");
    ASSERT_TRUE(lease.commit(4));
  }
  try {
    Claim claim = claim_at(key_number(0), 10, 4);
    ASSERT_EQ(claim.outcome, ClaimOutcome::claimed);
    write(*claim.lease, 4, "ef");
    throw std::runtime_error("between claim and hand-back");
  } catch (const std::runtime_error&) {
  }
  // Handed back as it was claimed: no wait, the same count, the file kept.
  const auto started = std::chrono::steady_clock::now();
  Claim again = claim_at(key_number(0), 10, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits_.socket_timeout);
  ASSERT_EQ(again.outcome, ClaimOutcome::claimed);
  EXPECT_EQ(again.received, 4U);
  EXPECT_EQ(files_in_folder(), 1U);
}

// A part file that cannot be deleted now (here its folder is briefly out of
// reach) is deleted when the table next changes, not left for ever.
TEST_F(KeptUploadTable, AFailedDeleteIsTriedAgainAtTheNextChange) {
  {
    KeptLease lease = claim_new(key_number(0), 10);
    write(lease, 0, "ab");
    ASSERT_TRUE(lease.commit(2));
  }
  const fs::path away = temp_ / "away";
  fs::rename(folder(), away);
  if (!make_symbolic_link(folder(), folder(), true)) {
    GTEST_SKIP() << "this system cannot make a link to put the folder out of reach";
  }
  table().drop_all();
  EXPECT_EQ(table().size(), 0U);
  EXPECT_EQ(table().undeleted(), 1U);
  fs::remove(folder());
  fs::rename(away, folder());
  EXPECT_EQ(files_in_folder(), 1U);

  EXPECT_EQ(table().received(key_number(1), code, limits_), 0U);
  EXPECT_EQ(table().undeleted(), 0U);
  EXPECT_EQ(files_in_folder(), 0U);
}

TEST_F(KeptUploadTable, ANewUploadThatNeverGotItsFileIsForgotten) {
  {
    const Claim claim = table().claim({key_number(0), code, 10, 0, 1}, NewUpload{"a", folder()}, connection_, limits_);
    ASSERT_EQ(claim.outcome, ClaimOutcome::claimed);
  }
  EXPECT_EQ(table().size(), 0U);
}

}  // namespace
}  // namespace sorvik::testing

/*
 * Checks the state that the window and the server share: the list of offered files, the access
 * code with the threads that wait for a new one, and the time the phone was last seen. Tests on
 * the fixture start from a fresh temporary folder with a 3-byte file, an empty file and a folder,
 * offer paths through `offer_file` and read the outcome back from `offered()`. Ids are handed out
 * in order and are not given back, so the ids in the list also tell whether a refusal or a repeat
 * used one up. The path comparison and the clock are tested on their own, without the fixture.
 */
#include "core/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/links.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Replaces what the file held before. Binary mode keeps the size equal to the bytes given, and the
// stream closes on return, so a size read afterwards is the full one.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

class AppStateTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `temp` has to stay above `shared`
  // for its path to exist here.
  AppStateTest() : shared(std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", temp.path())) {
    write_file(temp / "a.txt", "abc");
    write_file(temp / "b.txt", "");
    fs::create_directory(temp / "folder");
  }

  // Keeps the list's order, so comparing with this checks the order and the ids together.
  std::vector<std::uint64_t> offered_ids() const {
    std::vector<std::uint64_t> ids;
    for (const OfferedFile& file : shared->offered()) ids.push_back(file.id);
    return ids;
  }

  TempFolder temp;
  std::shared_ptr<AppShared> shared;
};

TEST_F(AppStateTest, OfferedIdsCountFromOne) {
  EXPECT_TRUE(shared->offer_file(temp / "a.txt"));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 2}));
  const auto offered = shared->offered();
  EXPECT_EQ(offered[0].name, "a.txt");
  EXPECT_EQ(offered[0].size, 3u);
  EXPECT_EQ(offered[1].size, 0u);
}

// The three spellings name one file, so the second and third offers succeed without adding a
// record. That b.txt then gets id 2 shows that the repeats used up no id.
TEST_F(AppStateTest, SamePathOfferedTwiceKeepsOneRecordAndOneId) {
  const std::string folder = temp.path().string();
  for (const std::string& spelling : {folder + "/a.txt", folder + "//a.txt", folder + "/./a.txt"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(shared->offer_file(spelling));
  }
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 2}));
}

// Paths are compared as written, without looking at the disk, so none of these files has to exist.
// "/ab/c.jpg" and "/a/bc.jpg" have the same letters once the separators are gone, yet they differ
// because each component is compared by itself.
TEST(SamePath, ComparesComponentsIgnoringRepeatedSeparatorsAndDots) {
  // Where the system's separator is "/", a backslash is part of a name.
  constexpr bool backslash_separates = fs::path::preferred_separator == '\\';
  struct Case {
    const char* left;
    const char* right;
    bool same;
  };
  const Case cases[] = {
      {"/photos/a.jpg", "/photos/a.jpg", true},
      {"/photos/a.jpg", "/photos//a.jpg", true},
      {"/photos/a.jpg", "//photos/./a.jpg", true},
      {"/photos/a.jpg", "/photos/a.jpg/", true},
      {"./a.jpg", "a.jpg", true},
      {"/", "//", true},
      {"/photos/a.jpg", "/Photos/a.jpg", false},       // letter case counts
      {"/photos/a.jpg", "/photos/x/../a.jpg", false},  // ".." is a component like any other
      {"/photos/a.jpg", "photos/a.jpg", false},        // rooted or not
      {"/photos/a.jpg", "/photos/a.jpg ", false},
      {"/photos/a/b.jpg", "/photos/a\\b.jpg", backslash_separates},
      {"/ab/c.jpg", "/a/bc.jpg", false},
      {"", "/", false},
  };
  // Each pair is tried both ways round, since the answer must not depend on which path comes
  // first.
  for (const Case& item : cases) {
    SCOPED_TRACE(::testing::Message() << item.left << " vs " << item.right);
    EXPECT_EQ(same_path(item.left, item.right), item.same);
    EXPECT_EQ(same_path(item.right, item.left), item.same);
  }
}

// a.txt had id 1 and comes back as 3, at the end of the list, so an old id cannot come to mean
// another record. b.txt was not removed, so offering it again leaves it at 2.
TEST_F(AppStateTest, ARemovedPathCanBeOfferedAgainWithANewId) {
  EXPECT_TRUE(shared->offer_file(temp / "a.txt"));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  shared->remove_offered(1);
  EXPECT_TRUE(shared->offer_file(temp.path().string() + "/./a.txt"));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(shared->offered()[1].path, temp.path().string() + "/./a.txt") << "kept as it was given";
}

// The second round spells each path with "//./" and must find all 2000 existing records. The last
// id being 2000 shows that none was spent on the repeats.
TEST_F(AppStateTest, ManyFilesKeepOneRecordEach) {
  constexpr int file_count = 2000;
  for (int index = 0; index < file_count; ++index) write_file(temp / ("f" + std::to_string(index)), "");
  for (int round = 0; round < 2; ++round) {
    for (int index = 0; index < file_count; ++index) {
      EXPECT_TRUE(shared->offer_file(temp.path().string() + (round == 0 ? "/f" : "//./f") + std::to_string(index)));
    }
  }
  const auto offered = shared->offered();
  ASSERT_EQ(offered.size(), static_cast<std::size_t>(file_count));
  EXPECT_EQ(offered.back().id, static_cast<std::uint64_t>(file_count));
}

TEST_F(AppStateTest, RefusesWhatIsNotARegularFile) {
  std::vector<fs::path> refused = {temp / "folder", temp / "missing.txt", "/", temp / "folder" / "..", ""};
  // The link to a folder joins the list only where the system lets the test create one; the other
  // refusals are checked either way.
  if (testing::make_symbolic_link(temp / "folder", temp / "folder-link", true)) refused.push_back(temp / "folder-link");
  for (const fs::path& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(shared->offer_file(path));
  }
  EXPECT_TRUE(shared->offered().empty());
  EXPECT_EQ(shared->next_id.load(), 1u) << "a refusal takes no id";
}

// The link's own path and name are kept, while the size follows the link: 3 bytes, those of a.txt.
TEST_F(AppStateTest, SymbolicLinkToFileIsOfferedUnderTheLinkWithTheTargetsSize) {
  if (!testing::make_symbolic_link(temp / "a.txt", temp / "link.txt")) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(shared->offer_file(temp / "link.txt"));
  const auto offered = shared->offered();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].path, temp / "link.txt");
  EXPECT_EQ(offered[0].name, "link.txt");
  EXPECT_EQ(offered[0].size, 3u);
}

// The file grows from 3 to 19 bytes after the offer, and the record still says 3, so the size is
// not read again when the list is copied.
TEST_F(AppStateTest, SizeIsTheSizeWhenOffered) {
  EXPECT_TRUE(shared->offer_file(temp / "a.txt"));
  write_file(temp / "a.txt", "grown to more bytes");
  EXPECT_EQ(shared->offered()[0].size, 3u);
}

TEST_F(AppStateTest, RemovingKeepsTheOrderOfTheOthers) {
  write_file(temp / "c.txt", "c");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(shared->offer_file(temp / name));
  // An id that is not in the list is passed over and changes nothing.
  shared->remove_offered(99);
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  shared->remove_offered(2);
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 3}));
}

// A `last_seen` of 0 stands for no phone seen, so a phone that used the old code no longer counts.
TEST_F(AppStateTest, ReplacingTheCodeForgetsThePhone) {
  shared->last_seen.store(now_secs());
  shared->replace_code("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(shared->code(), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(shared->last_seen.load(), 0u);
}

TEST_F(AppStateTest, AWaitForANewCodeEndsWithTheNewCodeOrWhenStopped) {
  const std::string first = shared->code();
  // This is the stop flag and it stays false, so the first two waits can end only with a new code.
  const std::atomic<bool> running{false};
  std::optional<std::string> seen;
  // `seen` is written by the thread and read after the join, which orders the two accesses. The
  // replacement may come before the wait has begun; the wait still ends, because it compares the
  // current code with `first`.
  std::thread waiting([&] { seen = shared->wait_for_new_code(first, running); });
  shared->replace_code("ffffffffffffffffffffffffffffffff");
  waiting.join();
  EXPECT_EQ(seen, "ffffffffffffffffffffffffffffffff");

  // A code replaced before the wait began is seen at once.
  EXPECT_EQ(shared->wait_for_new_code(first, running), "ffffffffffffffffffffffffffffffff");

  // Stopped many times over, since a lost wake-up shows only now and then:
  // each wait must end, whether the stop comes before or during it.
  for (int round = 0; round < 200; ++round) {
    // Nobody replaces the code in these rounds, so the stop is the one thing that can end the
    // wait, and it gives no value. Odd rounds yield first, to give the thread a chance to be
    // waiting already when the stop comes.
    std::atomic<bool> stop{false};
    std::thread stopped([&] { seen = shared->wait_for_new_code(shared->code(), stop); });
    if (round % 2 == 1) std::this_thread::yield();
    // The flag must be set before the wake-up: a thread woken earlier would find it still false
    // and wait again, with no further wake-up to come.
    stop.store(true);
    shared->wake_code_waiters();
    stopped.join();
    EXPECT_EQ(seen, std::nullopt);
  }
}

// Whole seconds since 1970 by the wall clock: not milliseconds, not the time
// since boot, and the same on every thread that stamps it.
TEST(NowSecs, IsWholeSecondsSince1970) {
  // A count of milliseconds would lie far above the upper bound, and a count since boot far below
  // the lower one.
  constexpr std::uint64_t year_2025 = 1735689600;  // 2025-01-01 00:00:00 UTC
  constexpr std::uint64_t year_2200 = 7258118400;  // 2200-01-01 00:00:00 UTC
  const std::uint64_t now = now_secs();
  EXPECT_GE(now, year_2025);
  EXPECT_LT(now, year_2200);
  std::uint64_t from_thread = 0;
  std::thread([&from_thread] { from_thread = now_secs(); }).join();
  EXPECT_GE(from_thread, now);
  // The clock may tick over between the two readings, so one second more is allowed.
  EXPECT_LE(from_thread, now + 1);
}

}  // namespace
}  // namespace sorvik

// A kept upload's part file changed between two pieces by someone who can
// write to the receive folder. Whatever is put under its name, the upload
// writes only to the file it created: nothing outside the folder is written,
// nothing that is there now is changed, no thread waits past the time-out,
// nothing foreign is listed as received, and the upload either keeps its
// count or starts over with no part file of its own left.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server_fixture.hpp"
#include "support/links.hpp"
#include "system_support.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view key = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view phone_bytes = "AAAAABBBBBCCCCC";
constexpr std::uint64_t piece = 5;
constexpr std::string_view precious = "precious data, not the phone's";

// A small disk of the test's own, mounted before any thread starts; none
// without root or on Windows.
class PrivateDisk : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    mounted_ = mount_private_disk(folder_->path());
  }
  void TearDown() override {
    if (mounted_) unmount_private_disk(folder_->path());
    folder_.reset();
  }
  static std::optional<fs::path> folder() {
    if (!instance || !instance->mounted_) return std::nullopt;
    return instance->folder_->path();
  }
  static PrivateDisk* instance;

 private:
  std::unique_ptr<TempFolder> folder_;
  bool mounted_ = false;
};
PrivateDisk* PrivateDisk::instance = static_cast<PrivateDisk*>(::testing::AddGlobalTestEnvironment(new PrivateDisk));

// What a folder holds, by name, without opening anything that could wait:
// a regular file's content, else the kind of entry.
std::map<std::string, std::string> entries(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const fs::file_status status = entry.symlink_status();
    std::string what = fs::is_symlink(status)     ? "link to " + path_to_utf8(fs::read_symlink(entry.path(), ignored))
                       : fs::is_directory(status) ? "folder"
                       : fs::is_regular_file(status) ? read_file(entry.path())
                                                     : "other";
    found.emplace(path_to_utf8(entry.path().filename()), std::move(what));
  }
  return found;
}

std::string piece_query(std::uint64_t offset) {
  return "name=phone.bin&key=" + std::string(key) + "&size=" + std::to_string(phone_bytes.size()) +
         "&offset=" + std::to_string(offset);
}

// Where one case happens.
struct Places {
  fs::path folder;      // the receive folder
  fs::path part;        // the kept upload's part file
  fs::path moved_away;  // where a replaced part file goes, beside the folder
  fs::path victim;      // a file outside the folder
};

struct ChangeCase {
  const char* what;
  // Changes what the part file's name holds; false, changing nothing, where
  // this system cannot.
  std::function<bool(const Places&)> change;
  // Puts back what the change took away for a while.
  std::function<void(const Places&)> undo;
  bool on_private_disk = false;
  bool keeps_count = false;  // else the upload starts over
};

void nothing_to_undo(const Places&) {}

// Puts what `plant` made beside the part file in its place; the part file
// goes beside the folder. False when the system cannot make the thing.
bool replace(const Places& places, const std::function<bool(const fs::path&)>& plant) {
  fs::path planted = places.part;
  planted += ".new";
  if (!plant(planted)) return false;
  std::error_code error;
  fs::rename(places.part, places.moved_away, error);
  if (!error) fs::rename(planted, places.part, error);
  return !error;
}

std::vector<ChangeCase> change_cases() {
  return {
      {"a symbolic link out of the folder",
       [](const Places& places) {
         return replace(places, [&](const fs::path& path) { return make_symbolic_link(places.victim, path); });
       },
       nothing_to_undo},
      {"a hard link to a file outside",
       [](const Places& places) {
         return replace(places, [&](const fs::path& path) {
           std::error_code error;
           fs::create_hard_link(places.victim, path, error);
           return !error;
         });
       },
       nothing_to_undo},
      {"a FIFO", [](const Places& places) { return replace(places, make_named_pipe); }, nothing_to_undo},
      {"a folder",
       [](const Places& places) {
         return replace(places, [](const fs::path& path) { return fs::create_directory(path); });
       },
       nothing_to_undo},
      // Moved out of the way first: some systems keep the name of an open
      // file that was deleted until it is closed.
      {"deleted",
       [](const Places& places) {
         std::error_code error;
         fs::rename(places.part, places.moved_away, error);
         return !error && fs::remove(places.moved_away);
       },
       nothing_to_undo},
      {"replaced by a longer file",
       [](const Places& places) {
         return replace(places, [](const fs::path& path) {
           write_file(path, "a longer file that is not the phone's");
           return true;
         });
       },
       nothing_to_undo},
      // The upload holds its file open for writing, so the system may refuse
      // the remount; either way the upload keeps what it has.
      {"a read-only remount",
       [](const Places& places) {
         (void)remount_private_disk(places.folder.parent_path(), true);
         return true;
       },
       [](const Places& places) { ASSERT_EQ(remount_private_disk(places.folder.parent_path(), false), 0); }, true,
       true},
      // A passing error (here too many links to follow) is no reason to send
      // everything again.
      {"the folder out of reach for a while",
       [](const Places& places) {
         fs::path away = places.folder;
         away += "-away";
         // Tried beside the folder first, so a system without links changes nothing.
         if (!make_symbolic_link(away, places.moved_away, true)) return false;
         fs::remove(places.moved_away);
         fs::rename(places.folder, away);
         return make_symbolic_link(places.folder, places.folder, true);
       },
       [](const Places& places) {
         fs::path away = places.folder;
         away += "-away";
         fs::remove(places.folder);
         fs::rename(away, places.folder);
       },
       false, true},
  };
}

class ChangedPartFile : public ServerFixture {};

TEST_F(ChangedPartFile, IsNeverWrittenMovedListedOrDeleted) {
  for (const ChangeCase& item : change_cases()) {
    SCOPED_TRACE(item.what);
    const std::optional<fs::path> disk = PrivateDisk::folder();
    if (item.on_private_disk && !disk) {
      std::printf("skipped \"%s\": needs root and a private mount namespace\n", item.what);
      continue;
    }
    start(fast_limits());
    const fs::path base = item.on_private_disk ? *disk : temp_.path();
    fs::create_directories(temp_ / "outside");
    Places places{base / "received", {}, temp_ / "moved-away", temp_ / "outside" / "precious.txt"};
    shared_->set_folder(places.folder);
    write_file(places.victim, precious);

    ASSERT_EQ(upload(piece_query(0), phone_bytes.substr(0, piece)),
              expected_response("200 OK", "application/json", "{\"received\":5}"));
    for (const auto& [name, content] : entries(places.folder)) places.part = places.folder / path_from_utf8(name);
    ASSERT_FALSE(places.part.empty());
    if (!item.change(places)) {
      std::printf("skipped \"%s\": this system cannot make it\n", item.what);
      server_->stop();
      fs::remove_all(base / "received");
      continue;
    }
    const auto planted = entries(places.folder);

    const std::string answer = upload(piece_query(piece), phone_bytes.substr(piece, piece));
    EXPECT_TRUE(all_connections_ended());
    const std::string count = get(under("upload?key=" + std::string(key)));
    std::uint64_t kept = 0;
    if (item.keeps_count) {
      // Refused for now, or taken: the count is what the computer holds.
      EXPECT_TRUE(answer == refusal("500 Could Not Save") ||
                  answer == expected_response("200 OK", "application/json", "{\"received\":10}"))
          << answer;
      kept = answer == refusal("500 Could Not Save") ? piece : 2 * piece;
      EXPECT_EQ(count, expected_response("200 OK", "application/json", "{\"received\":" + std::to_string(kept) + "}"));
    } else {
      EXPECT_EQ(answer, refusal("500 Could Not Save"));
      EXPECT_EQ(count, expected_response("200 OK", "application/json", "{\"received\":0}"));
      // What was put there is as it was, and nothing of the upload is left.
      EXPECT_EQ(entries(places.folder), planted);
    }
    EXPECT_EQ(read_file(places.victim), precious);
    EXPECT_TRUE(shared_->received().empty());
    item.undo(places);

    // The phone goes on from the count it is told and saves its own bytes.
    EXPECT_EQ(upload(piece_query(kept), phone_bytes.substr(kept)),
              expected_response("200 OK", "application/json", "{\"name\":\"phone.bin\"}"));
    auto expected = item.keeps_count ? std::map<std::string, std::string>{} : planted;
    expected.emplace("phone.bin", std::string(phone_bytes));
    EXPECT_EQ(entries(places.folder), expected);
    EXPECT_EQ(read_file(places.victim), precious);
    ASSERT_EQ(shared_->received().size(), 1U);
    EXPECT_EQ(shared_->received().front().name, "phone.bin");
    EXPECT_TRUE(all_connections_ended());
    server_->stop();
    fs::remove_all(base / "received");
    fs::remove(places.moved_away);
  }
}

// The last piece arrives while a read-only view lies over the receive folder
// for a moment: the file cannot be moved to its name, but every byte the
// phone sent is whole on the disk. The upload keeps them all, and once the
// folder can be written again the phone's next request saves the file,
// without one byte sent again, and hears that every byte is there.
TEST_F(ChangedPartFile, AReadOnlyMomentAtTheFinalMoveKeepsEveryByte) {
  const std::optional<fs::path> disk = PrivateDisk::folder();
  if (!disk) GTEST_SKIP() << "needs root and a private mount namespace";
  const std::string count = under("upload?key=" + std::string(key));
  const std::string whole = "{\"received\":" + std::to_string(phone_bytes.size()) + "}";
  struct NextStep {
    const char* what;
    bool asks_count;  // else it sends its first piece again
    std::string answer;
  };
  const NextStep steps[] = {
      {"the phone asks for its count", true, expected_response("200 OK", "application/json", whole)},
      {"the phone sends its first piece again", false, expected_response("409 Conflict", "application/json", whole)},
  };
  for (const NextStep& step : steps) {
    SCOPED_TRACE(step.what);
    start(fast_limits());
    const fs::path folder = *disk / "received";
    shared_->set_folder(folder);
    ASSERT_EQ(upload(piece_query(0), phone_bytes.substr(0, piece)),
              expected_response("200 OK", "application/json", "{\"received\":5}"));
    ASSERT_EQ(lay_read_only_view(folder), 0);
    EXPECT_EQ(upload(piece_query(piece), phone_bytes.substr(piece)), refusal("500 Could Not Save"));
    // Asked while the view is still there: not saved yet, and nothing lost.
    EXPECT_EQ(get(count), refusal("500 Could Not Save"));
    const auto held = entries(folder);
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(held.begin()->second, phone_bytes);
    EXPECT_TRUE(shared_->received().empty());
    ASSERT_EQ(remove_read_only_view(folder), 0);

    EXPECT_EQ(step.asks_count ? get(count) : upload(piece_query(0), phone_bytes.substr(0, piece)), step.answer);
    EXPECT_EQ(entries(folder), (std::map<std::string, std::string>{{"phone.bin", std::string(phone_bytes)}}));
    ASSERT_EQ(shared_->received().size(), 1U);
    EXPECT_EQ(shared_->received().front().name, "phone.bin");
    // Asked again (the answer was lost): the same count, and saved only once.
    EXPECT_EQ(get(count), expected_response("200 OK", "application/json", whole));
    EXPECT_EQ(shared_->received().size(), 1U);
    EXPECT_TRUE(all_connections_ended());
    server_->stop();
    fs::remove_all(folder);
  }
}

// The same process id on every run (a PID namespace) gives the next run the
// names of part files an earlier one left behind.
TEST_F(ChangedPartFile, ATakenPartFileNameNeverFailsAKeptUpload) {
  fs::create_directories(received_folder());
  std::map<std::string, std::string> leftovers;
  // Each server numbers its part files from 1.
  for (std::uint64_t number = 1; leftovers.size() < 3; ++number) {
    const std::string name = ".sorvik-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
    write_file(received_folder() / name, "left by an earlier run");
    leftovers.emplace(name, "left by an earlier run");
  }
  EXPECT_EQ(upload(piece_query(0), phone_bytes.substr(0, piece)),
            expected_response("200 OK", "application/json", "{\"received\":5}"));
  EXPECT_EQ(upload(piece_query(piece), phone_bytes.substr(piece)),
            expected_response("200 OK", "application/json", "{\"name\":\"phone.bin\"}"));
  auto expected = leftovers;
  expected.emplace("phone.bin", std::string(phone_bytes));
  EXPECT_EQ(entries(received_folder()), expected);
}

}  // namespace
}  // namespace sorvik::testing

#include "core/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/status.hpp"
#include "platform/firewall_hint.hpp"
#include "platform/path_encoding.hpp"
#include "support/links.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest() : shared(std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", temp.path())) {
    write_file(temp / "a.txt", "abc");
    write_file(temp / "b.txt", "");
    fs::create_directory(temp / "folder");
  }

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
  for (const Case& item : cases) {
    SCOPED_TRACE(::testing::Message() << item.left << " vs " << item.right);
    EXPECT_EQ(same_path(item.left, item.right), item.same);
    EXPECT_EQ(same_path(item.right, item.left), item.same);
  }
}

TEST_F(AppStateTest, ARemovedPathCanBeOfferedAgainWithANewId) {
  EXPECT_TRUE(shared->offer_file(temp / "a.txt"));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  shared->remove_offered(1);
  EXPECT_TRUE(shared->offer_file(temp.path().string() + "/./a.txt"));
  EXPECT_TRUE(shared->offer_file(temp / "b.txt"));
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(shared->offered()[1].path, temp.path().string() + "/./a.txt") << "kept as it was given";
}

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
  if (testing::make_symbolic_link(temp / "folder", temp / "folder-link", true)) refused.push_back(temp / "folder-link");
  for (const fs::path& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(shared->offer_file(path));
  }
  EXPECT_TRUE(shared->offered().empty());
  EXPECT_EQ(shared->next_id.load(), 1u) << "a refusal takes no id";
}

TEST_F(AppStateTest, SymbolicLinkToFileIsOfferedUnderTheLinkWithTheTargetsSize) {
  if (!testing::make_symbolic_link(temp / "a.txt", temp / "link.txt")) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(shared->offer_file(temp / "link.txt"));
  const auto offered = shared->offered();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].path, temp / "link.txt");
  EXPECT_EQ(offered[0].name, "link.txt");
  EXPECT_EQ(offered[0].size, 3u);
}

TEST_F(AppStateTest, SizeIsTheSizeWhenOffered) {
  EXPECT_TRUE(shared->offer_file(temp / "a.txt"));
  write_file(temp / "a.txt", "grown to more bytes");
  EXPECT_EQ(shared->offered()[0].size, 3u);
}

TEST_F(AppStateTest, RemovingKeepsTheOrderOfTheOthers) {
  write_file(temp / "c.txt", "c");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_TRUE(shared->offer_file(temp / name));
  shared->remove_offered(99);
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  shared->remove_offered(2);
  EXPECT_EQ(offered_ids(), (std::vector<std::uint64_t>{1, 3}));
}

TEST_F(AppStateTest, ReplacingTheCodeForgetsThePhone) {
  shared->last_seen.store(now_secs());
  shared->replace_code("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(shared->code(), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(shared->last_seen.load(), 0u);
}

TEST_F(AppStateTest, AWaitForANewCodeEndsWithTheNewCodeOrWhenStopped) {
  const std::string first = shared->code();
  const std::atomic<bool> running{false};
  std::optional<std::string> seen;
  std::thread waiting([&] { seen = shared->wait_for_new_code(first, running); });
  shared->replace_code("ffffffffffffffffffffffffffffffff");
  waiting.join();
  EXPECT_EQ(seen, "ffffffffffffffffffffffffffffffff");

  // A code replaced before the wait began is seen at once.
  EXPECT_EQ(shared->wait_for_new_code(first, running), "ffffffffffffffffffffffffffffffff");

  // Stopped many times over, since a lost wake-up shows only now and then:
  // each wait must end, whether the stop comes before or during it.
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> stop{false};
    std::thread stopped([&] { seen = shared->wait_for_new_code(shared->code(), stop); });
    if (round % 2 == 1) std::this_thread::yield();
    stop.store(true);
    shared->wake_code_waiters();
    stopped.join();
    EXPECT_EQ(seen, std::nullopt);
  }
}

TEST(NowSecs, IsTheUnixTime) {
  const auto expected = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t now = now_secs();
  EXPECT_GE(now + 1, expected);
  EXPECT_LE(now, expected + 1);
}

constexpr Ipv4 lan_address = (192u << 24) | (168u << 16) | (1u << 8) | 20u;

TEST(Status, SnapshotJsonBytes) {
  // A backslash must be escaped and an invalid byte shown as U+FFFD.
  App app{std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", path_from_utf8("/data/C:\\in\xff")), 52626};
  app.shared->add_received({"first.jpg", 10});
  app.shared->add_received({"sec\"ond\t.txt", 0});
  EXPECT_EQ(status_at(app, lan_address, 1000).to_json(),
            "{\"link\":\"http://192.168.1.20:52626/0123456789abcdef0123456789abcdef/\",\"connected\":false,"
            "\"folder\":\"/data/C:\\\\in\xEF\xBF\xBD\",\"offered\":[],"
            "\"received\":[{\"id\":0,\"name\":\"sec\\\"ond\\t.txt\",\"size\":0},"
            "{\"id\":1,\"name\":\"first.jpg\",\"size\":10}],"
            "\"firewall\":" +
                nlohmann::json(firewall_hint(52626)).dump() + ",\"texts_received\":[],\"texts_sent\":[]}");
}

// The window's status writes names as its JSON library always has: short
// escapes where JSON has them, \u00XX for the other control characters.
TEST(Status, NamesAreJsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", R"("plain.txt")"},   {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"}, {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é😀", "\"\x7f/é😀\""},
  };
  for (const auto& [name, quoted] : cases) {
    SCOPED_TRACE(quoted);
    App app{std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", "/in"), 52626};
    app.shared->add_received({name, 7});
    const std::string json = status_at(app, lan_address, 1000).to_json();
    EXPECT_NE(json.find(",\"received\":[{\"id\":0,\"name\":" + quoted + ",\"size\":7}],"), std::string::npos) << json;
  }
}

TEST(Status, LinkNeedsBothAnAddressAndAPort) {
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), 52626};
  EXPECT_EQ(status_at(app, std::nullopt, 5).link, std::nullopt);
  app.port.reset();
  EXPECT_EQ(status_at(app, lan_address, 5).link, std::nullopt);
  EXPECT_NE(status_at(app, lan_address, 5).to_json().find("\"link\":null"), std::string::npos);
  // Without a server there is no port to let through.
  EXPECT_NE(status_at(app, lan_address, 5).to_json().find("\"firewall\":null"), std::string::npos);
}

TEST(Status, ReceivedIdsArePositionsNewestFirst) {
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), std::nullopt};
  for (const char* name : {"one", "two", "three"}) app.shared->add_received({name, 1});
  auto received = status_at(app, std::nullopt, 5).received;
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "three");
  EXPECT_EQ(received[2].id, 2u);
  app.shared->add_received({"four", 1});
  received = status_at(app, std::nullopt, 5).received;
  EXPECT_EQ(received[1].name, "three");
  EXPECT_EQ(received[1].id, 1u);
}

TEST(Status, ConnectedForEightWholeSecondsAfterTheLastRequest) {
  struct Case {
    std::uint64_t last_seen;
    std::uint64_t now;
    bool connected;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1000, 1008, true}, {1000, 1009, false}, {1000, 999, true},  // clock went back
      {0, 1000, false},   {0, 8, true},
  };
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), 52626};
  for (const Case& item : cases) {
    SCOPED_TRACE(::testing::Message() << "last_seen " << item.last_seen << " now " << item.now);
    app.shared->last_seen.store(item.last_seen);
    EXPECT_EQ(status_at(app, std::nullopt, item.now).connected, item.connected);
  }
}

}  // namespace
}  // namespace sorvik

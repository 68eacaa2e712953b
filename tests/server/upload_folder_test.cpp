// Files of a folder sent from the phone: the folder path in the query is
// cleaned name by name or refused, its folders are made inside the receive
// folder and reused, and a link never leads a file out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/path_encoding.hpp"
#include "server/routes.hpp"
#include "server_fixture.hpp"
#include "support/links.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";

// A key of its own for each upload in pieces: a finished key counts as complete.
std::string fresh_key() {
  static int next = 0;
  char text[33];
  std::snprintf(text, sizeof text, "%032x", ++next);
  return text;
}

// Saved names hold no quote, backslash or control character: quoting one is adding the quotes.

std::string saved(std::string_view path) {
  return expected_response("200 OK", "application/json", "{\"name\":\"" + std::string(path) + "\"}");
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t index = 0; index < count; ++index) result += text;
  return result;
}

// Every file and folder below `folder`, as relative paths with "/".
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::u8string relative = entry.path().lexically_relative(folder).generic_u8string();
    entries.emplace_back(reinterpret_cast<const char*>(relative.data()), relative.size());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class UploadFolder : public ServerFixture {
 protected:
  // One whole upload, or the same as the one piece of an upload in pieces.
  std::string send(std::string_view folder_query, std::string_view body, bool in_pieces) {
    std::string query = "name=x.txt&" + std::string(folder_query);
    if (in_pieces) query += "&key=" + fresh_key() + "&size=" + std::to_string(body.size()) + "&offset=0";
    return upload(query, body);
  }
};

TEST_F(UploadFolder, RefusesFolderPathsThatAreNotPlainlyRelative) {
  const std::string refused[] = {
      "folder=",
      "folder=..",
      "folder=.",
      "folder=..%2Fescape",
      "folder=a%2F..%2F..%2Fescape",
      "folder=a%2F.%2Fb",
      "folder=a%5C..%5C..%5Cescape",
      "folder=a%2F%2Fb",
      "folder=a%2F",
      "folder=%2Fetc",
      "folder=%5Cwindows",
      "folder=%5C%5Cserver%5Cshare",
      "folder=C:",
      "folder=C:%2FUsers",
      "folder=c:escape",
      "folder=z:%5Cescape",
      "folder=...",
      "folder=%20.%20",
      "folder=a%2F%E2%80%AE",
      "folder=" + repeat("a%2F", 32) + "a",
      "folder=" + repeat(repeat("b", 120) + "%2F", 8) + repeat("c", 60),
  };
  for (const bool in_pieces : {false, true}) {
    for (const std::string& query : refused) {
      SCOPED_TRACE(query + (in_pieces ? " in pieces" : ""));
      EXPECT_EQ(send(query, "content", in_pieces), refusal("400 Bad Request"));
    }
  }
  // Nothing was made anywhere: not in the receive folder, not beside it.
  EXPECT_EQ(entries_below(received_folder()), std::vector<std::string>{});
  EXPECT_EQ(entries_below(temp_.path()), std::vector<std::string>{});
  EXPECT_TRUE(shared_->received().empty());
}

TEST_F(UploadFolder, CleansEachNameAsFileNamesAreCleaned) {
  struct Case {
    std::string query;
    std::string path;
  };
  const Case cases[] = {
      {"folder=Photos", "Photos/x.txt"},
      {"folder=Photos%2F2024%2FJune", "Photos/2024/June/x.txt"},
      {"folder=a%5Cb", "a/b/x.txt"},
      {"folder=CON%2Faux%2Fcom1.d", "_CON/_aux/_com1.d/x.txt"},
      {"folder=a%3Cb%3E%7Cc", "a_b__c/x.txt"},
      {"folder=trailing.%20%2F%20.leading", "trailing/leading/x.txt"},
      {"folder=%E2%80%AEgnp", "gnp/x.txt"},
      {"folder=%D0%96%D1%91%D0%BB%D1%82%D1%8B%D0%B9%2F%E6%97%A5%E6%9C%AC", "Жёлтый/日本/x.txt"},
      {"folder=" + repeat("d%2F", 31) + "d", repeat("d/", 32) + "x.txt"},
      {"folder=..a%2Fb..", "a/b/x.txt"},
  };
  for (const bool in_pieces : {false, true}) {
    int index = 0;
    for (const Case& item : cases) {
      SCOPED_TRACE(item.query + (in_pieces ? " in pieces" : ""));
      const fs::path folder = temp_ / ((in_pieces ? "pieces-" : "whole-") + std::to_string(index++));
      shared_->set_folder(folder);
      EXPECT_EQ(send(item.query, "content", in_pieces), saved(item.path));
      EXPECT_EQ(read_file(folder / path_from_utf8(item.path)), "content");
      EXPECT_EQ(shared_->received().front().name, item.path);
    }
  }
}

TEST_F(UploadFolder, ReusesFoldersAndNumbersFilesInThem) {
  for (const bool in_pieces : {false, true}) {
    EXPECT_EQ(send("folder=Trip%2FDay%201", "first", in_pieces),
              saved(in_pieces ? "Trip/Day 1/x (2).txt" : "Trip/Day 1/x.txt"));
  }
  EXPECT_EQ(send("folder=Trip%2FDay%201", "third", false), saved("Trip/Day 1/x (3).txt"));
  EXPECT_EQ(send("folder=Trip", "beside", false), saved("Trip/x.txt"));
  EXPECT_EQ(entries_below(received_folder()),
            (std::vector<std::string>{"Trip", "Trip/Day 1", "Trip/Day 1/x (2).txt", "Trip/Day 1/x (3).txt",
                                      "Trip/Day 1/x.txt", "Trip/x.txt"}));
  // A file where a folder should be is not a folder to save into.
  write_file(received_folder() / "plain", "a file");
  EXPECT_EQ(send("folder=plain", "no", false), refusal("500 Could Not Save"));
  EXPECT_EQ(read_file(received_folder() / "plain"), "a file");
}

TEST_F(UploadFolder, AFailedUploadTakesAwayTheFoldersItMade) {
  fs::create_directories(received_folder() / "Trip" / "Day 1");
  write_file(received_folder() / "Trip" / "notes.txt", "kept");
  const std::vector<std::string> before = entries_below(received_folder());
  const std::string broken[] = {
      "folder=ghost%2Fg2%2Fg3",
      "folder=Trip%2FDay%201%2Fmorning%2Flate",
      "folder=Trip%2Fnew",
      "folder=" + repeat(repeat("e", 112) + "%2F", 7) + repeat("e", 112),
  };
  for (const std::string& folder : broken) {
    SCOPED_TRACE(folder);
    // The phone announces 100 bytes and goes away after 10.
    EXPECT_EQ(
        exchange("POST " + under("upload?name=x.txt&" + folder) + " HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789"),
        refusal("500 Could Not Save"));
    // Only what was there before stays, the folders it reused included.
    EXPECT_EQ(entries_below(received_folder()), before);
  }
  EXPECT_TRUE(shared_->received().empty());
  // The same folders are made again for the next upload.
  EXPECT_EQ(send("folder=ghost%2Fg2%2Fg3", "content", false), saved("ghost/g2/g3/x.txt"));
}

// 903 bytes of folders below the receive folder, past the 260 characters a
// Windows path once had at most, there and back.
TEST_F(UploadFolder, SavesBeneathAFolderPathOfNineHundredBytes) {
  std::string query;
  std::string folder;
  for (char letter = 'a'; letter < 'i'; ++letter) {
    query += (query.empty() ? "" : "%2F") + std::string(112, letter);
    folder += (folder.empty() ? "" : "/") + std::string(112, letter);
  }
  ASSERT_EQ(folder.size(), 903U);
  for (const bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces ? "in pieces" : "whole");
    const std::string name = folder + (in_pieces ? "/x (2).txt" : "/x.txt");
    EXPECT_EQ(send("folder=" + query, in_pieces ? "second" : "first", in_pieces), saved(name));
    const Result<std::string> content = read_whole_file(received_folder() / path_from_utf8(name));
    ASSERT_TRUE(content) << content.error().text;
    EXPECT_EQ(*content, in_pieces ? "second" : "first");
    EXPECT_EQ(shared_->received().front().name, name);
  }
}

TEST_F(UploadFolder, NeverFollowsALinkOutOfTheReceiveFolder) {
  const fs::path outside = temp_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(received_folder() / "real");
  if (!make_symbolic_link(outside, received_folder() / "link", true) ||
      !make_symbolic_link(outside, received_folder() / "real" / "inner", true)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  for (const bool in_pieces : {false, true}) {
    for (const std::string query : {"folder=link", "folder=link%2Fdeeper", "folder=real%2Finner"}) {
      SCOPED_TRACE(query + (in_pieces ? " in pieces" : ""));
      EXPECT_EQ(send(query, "content", in_pieces), refusal("500 Could Not Save"));
    }
  }
  EXPECT_EQ(entries_below(outside), std::vector<std::string>{});

  // A folder swapped for a link between two pieces: the move into it is refused.
  const std::string first = "name=late.txt&folder=swapped&key=" + std::string(key) + "&size=8&offset=0";
  EXPECT_EQ(upload(first, "1234"), expected_response("200 OK", "application/json", "{\"received\":4}"));
  ASSERT_TRUE(fs::is_directory(received_folder() / "swapped"));
  fs::remove(received_folder() / "swapped");
  ASSERT_TRUE(make_symbolic_link(outside, received_folder() / "swapped", true));
  const std::string second = "name=late.txt&folder=swapped&key=" + std::string(key) + "&size=8&offset=4";
  EXPECT_EQ(upload(second, "5678"), refusal("500 Could Not Save"));
  EXPECT_EQ(entries_below(outside), std::vector<std::string>{});
  EXPECT_TRUE(shared_->received().empty());
}

}  // namespace
}  // namespace sorvik::testing

// The zip download of several offered files: archives read back by four
// independent readers (unzip, Python's zipfile, bsdtar, 7z), ids the route
// refuses, and files that change while the archive streams. Archives at the
// 4 GiB limits have their own, slower program.
#include <gtest/gtest.h>

#include <functional>

#include "system_support.hpp"
#include "zip_readers.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(ZipDownload, ArchivesReadBackWholeByFourReaders) {
  struct File {
    std::string name;
    std::string content;
  };
  struct Case {
    std::string title;
    std::vector<File> files;
    std::vector<std::string> entry_names;
  };
  const Case cases[] = {
      {"one file", {{"report.pdf", pattern(1000, 1)}}, {"report.pdf"}},
      {"several files",
       {{"a.txt", "alpha"}, {"photo.jpg", pattern(300'000, 2)}, {"notes", pattern(70'000, 3)}},
       {"a.txt", "photo.jpg", "notes"}},
      {"non-ASCII names",
       {{"Résumé final.pdf", "r"}, {"日本語.txt", "j"}, {"😀.jpg", "e"}, {"Ünïcödé name with spaces", "u"}},
       {"Résumé final.pdf", "日本語.txt", "😀.jpg", "Ünïcödé name with spaces"}},
      {"an empty file", {{"empty", ""}, {"after.txt", "after"}}, {"empty", "after.txt"}},
      {"duplicate names",
       {{"a.txt", "1"}, {"a.txt", "2"}, {"A.txt", "3"}, {"a (2).txt", "4"}, {"notes", "5"}, {"notes", "6"}},
       {"a.txt", "a (2).txt", "A (3).txt", "a (2) (2).txt", "notes", "notes (2)"}},
      // A backslash would be a folder step to extractors on Windows; a name
      // it turns into one already taken is numbered like any other.
      {"backslashes in names",
       {{"..\\..\\x.txt", "x"}, {"a\\b.txt", "1"}, {"a_b.txt", "2"}},
       {".._.._x.txt", "a_b.txt", "a_b (2).txt"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.title);
    start(fast_limits());
    std::vector<Entry> expected;
    for (std::size_t index = 0; index < item.files.size(); ++index) {
      const File& file = item.files[index];
      offer(file.name, file.content);
      expected.push_back(Entry{item.entry_names[index], file.content.size(),
                               static_cast<std::uint32_t>(crc32_z(
                                   0, reinterpret_cast<const Bytef*>(file.content.data()), file.content.size())),
                               20});
    }
    const fs::path archive = temp_ / "archive.zip";
    const Fetched fetched = fetch(under("zip"), archive);
    EXPECT_TRUE(fetched.head.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n")) << fetched.head;
    EXPECT_NE(fetched.head.find("Content-Disposition: attachment; filename=\"Sorvik.zip\"; "
                                "filename*=UTF-8''Sorvik.zip\r\n"),
              std::string::npos);
    EXPECT_TRUE(fetched.closed);
    EXPECT_EQ(fetched.received, fetched.announced);
    expect_readers_agree(archive, expected, false);
    shared_.reset();
  }
}

TEST_F(ZipDownload, NamedIdsInTheirOrderWithModificationTimes) {
  const std::uint64_t first = offer("first.txt", "first");
  const std::uint64_t second = offer("second.txt", "second");
  offer("left out.txt", "not asked for");
  // A time in the middle of an even second, so the two-second steps of the
  // zip time keep it.
  constexpr std::int64_t modified = 1'710'000'000;
  fs::last_write_time(offered_path(second),
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(modified))));
  const fs::path archive = temp_ / "two.zip";
  const Fetched fetched = fetch(under("zip?ids=" + std::to_string(second) + "," + std::to_string(first)), archive);
  ASSERT_EQ(fetched.received, fetched.announced);
  expect_readers_agree(
      archive,
      {{"second.txt", 6, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>("second"), 6)), 20},
       {"first.txt", 5, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>("first"), 5)), 20}},
      false);
  const std::vector<std::string> read = lines(run("python3 " + quoted(SORVIK_READ_ZIP) + " " + quoted(archive)).output);
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(read[0].ends_with("\t" + local_time_text(modified))) << read[0];
}

TEST_F(ZipDownload, RefusesIdsThatAreWrongUnknownOrRepeated) {
  EXPECT_EQ(get(under("zip")), refusal("404 Not Found")) << "nothing offered";
  const std::uint64_t one = offer("one.txt", "1");
  const std::uint64_t two = offer("two.txt", "2");
  const std::string ids = std::to_string(one) + "," + std::to_string(two);
  struct Case {
    std::string query;
    std::string_view status;
  };
  const Case cases[] = {
      {"ids=", "400 Bad Request"},
      {"ids=x", "400 Bad Request"},
      {"ids=-1", "400 Bad Request"},
      {"ids=" + ids + ",", "400 Bad Request"},
      {"ids=," + ids, "400 Bad Request"},
      {"ids=" + std::to_string(one) + ";" + std::to_string(two), "400 Bad Request"},
      {"ids=" + std::to_string(one) + "%2C" + std::to_string(two), "400 Bad Request"},
      {"ids=99999999999999999999", "400 Bad Request"},
      {"ids=" + ids + "," + std::to_string(one), "400 Bad Request"},
      {"ids=" + std::to_string(two) + ",+" + std::to_string(two), "400 Bad Request"},
      {"ids=99", "404 Not Found"},
      {"ids=" + ids + ",99", "404 Not Found"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(get(under("zip?" + item.query)), refusal(item.status)) << item.query;
  }
  // Withdrawn before the request: not offered any more.
  shared_->remove_offered(two);
  EXPECT_EQ(get(under("zip?ids=" + ids)), refusal("404 Not Found"));
  // Gone from the disk before the request: nothing was promised yet.
  fs::remove(offered_path(one));
  EXPECT_EQ(get(under("zip")), refusal("410 Gone"));
  EXPECT_EQ(get(under("zip?ids=" + std::to_string(one))), refusal("410 Gone"));
}

// Once the head has gone out, a file that grows, shrinks or goes away ends
// the connection short of the announced length: no reader may take what
// came for a whole archive.
TEST_F(ZipDownload, FileChangedWhileStreamingEndsTheConnectionShort) {
  struct Case {
    std::string title;
    std::function<void(const fs::path& streaming, const fs::path& next)> change;
  };
  const Case cases[] = {
      {"grows", [](const fs::path& streaming, const fs::path&) { std::ofstream(streaming, std::ios::app) << "more"; }},
      {"shrinks", [](const fs::path& streaming, const fs::path&) { fs::resize_file(streaming, 1 << 20); }},
      {"the next file vanishes", [](const fs::path&, const fs::path& next) { fs::remove(next); }},
      {"the next file changes size", [](const fs::path&, const fs::path& next) { write_file(next, "longer now"); }},
      // Same sizes throughout: only the times or the file's identity tell.
      {"1 MiB rewritten in place", [](const fs::path& streaming, const fs::path&) { rewrite_in_place(streaming); }},
      {"the next file rewritten in place", [](const fs::path&, const fs::path& next) { write_file(next, "NEXT"); }},
      {"another file of the same size put under the next file's name",
       [](const fs::path&, const fs::path& next) {
         write_file(next.parent_path() / "other", "othr");
         fs::rename(next.parent_path() / "other", next);
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.title);
    start(fast_limits());
    const std::uint64_t streaming = offer("large.bin", pattern(48 << 20, 5));
    const std::uint64_t next = offer("next.txt", "next");
    set_back_in_time(offered_path(streaming));
    set_back_in_time(offered_path(next));
    const Socket phone = connect_with_receive_buffer(loopback, port_, 4096);
    ASSERT_TRUE(phone.is_open());
    ASSERT_TRUE(send_all(phone, "GET " + under("zip") + " HTTP/1.1\r\n\r\n"));
    const std::string first = read_exactly(phone, 8192);
    ASSERT_EQ(first.size(), 8192u);
    const std::size_t length_at = first.find("Content-Length: ") + 16;
    const std::uint64_t announced =
        parse_unsigned_decimal(first.substr(length_at, first.find("\r\n", length_at) - length_at)).value_or(0);
    const std::size_t body_start = first.find("\r\n\r\n") + 4;
    item.change(offered_path(streaming), offered_path(next));
    const Received rest = read_until_close(phone, 20s);
    EXPECT_TRUE(rest.closed);
    EXPECT_LT(first.size() - body_start + rest.bytes.size(), announced);
    shared_.reset();
  }
}

// A phone that asks for the archive and then never reads frees its
// connection thread one send time-out later, as with a plain download.
TEST_F(ZipDownload, PhoneThatStopsReadingFreesItsThreadAfterTheSendTimeout) {
  start_with_large_offer();
  const auto lifetime = stalled_phone_thread_lifetime(under("zip"));
  EXPECT_LT(lifetime, 2 * stalled_send_timeout);
  EXPECT_EQ(server_->connections(), 0u);
}

}  // namespace
}  // namespace sorvik::testing

// The zip download of several offered files: archives read back by four
// independent readers (unzip, Python's zipfile, bsdtar, 7z), zip64 only where
// sizes or offsets need it, ids the route refuses, and files that change
// while the archive streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "platform/path_encoding.hpp"
#include "server/text.hpp"
#include "server/zip_archive.hpp"
#include "server_fixture.hpp"
#include "system_support.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t four_gib = 1ULL << 32;

// Runs a shell command in a UTF-8 locale; its standard output and exit status.
struct Run {
  std::string output;
  int status = -1;
};

Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// Content of a test file: a byte pattern that no two sizes share.
std::string pattern(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (std::size_t index = 0; index < size; ++index) content[index] = static_cast<char>((index * 31 + seed) % 251);
  return content;
}

// The CRC-32 of a file, read in large chunks.
std::uint32_t file_crc(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  uLong crc = crc32_z(0, nullptr, 0);
  while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || input.gcount() > 0) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<std::size_t>(input.gcount()));
  }
  return static_cast<std::uint32_t>(crc);
}

std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string local_time_text(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::localtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// What one download of the archive gave.
struct Fetched {
  std::string head;
  std::uint64_t announced = 0;  // Content-Length
  std::uint64_t received = 0;   // body bytes that came
  bool closed = false;
};

class ZipDownload : public ServerFixture {
 protected:
  // Offers a file with this name (in a folder of its own, so names may
  // repeat) and content; returns its id.
  std::uint64_t offer(const std::string& name, std::string_view content) {
    const fs::path path = temp_ / "offered" / std::to_string(++offered_count_) / path_from_utf8(name);
    fs::create_directories(path.parent_path());
    write_file(path, content);
    EXPECT_TRUE(shared_->offer_file(path));
    return shared_->offered().back().id;
  }

  fs::path offered_path(std::uint64_t id) const {
    for (const OfferedFile& file : shared_->offered())
      if (file.id == id) return file.path;
    return {};
  }

  // Downloads `target` into `archive`; runs of zeros become holes, so an
  // archive of a sparse file takes little disk.
  Fetched fetch(const std::string& target, const fs::path& archive) const {
    Fetched fetched;
    const Socket socket = connect();
    EXPECT_TRUE(send_all(socket, "GET " + target + " HTTP/1.1\r\n\r\n"));
    std::string bytes;
    char buffer[1 << 16];
    while (fetched.head.empty()) {
      const Result<std::size_t> got = receive(socket, buffer, 10s);
      if (!got || *got == 0) return fetched;
      bytes.append(buffer, *got);
      const std::size_t end = bytes.find("\r\n\r\n");
      if (end != std::string::npos) {
        fetched.head = bytes.substr(0, end + 4);
        bytes.erase(0, end + 4);
      }
    }
    const std::size_t length_at = fetched.head.find("Content-Length: ");
    if (length_at != std::string::npos) {
      const std::size_t line_end = fetched.head.find("\r\n", length_at);
      fetched.announced =
          parse_unsigned_decimal(fetched.head.substr(length_at + 16, line_end - length_at - 16)).value_or(0);
    }
    std::ofstream output(archive, std::ios::binary);
    const auto store = [&](std::string_view chunk) {
      if (chunk.find_first_not_of('\0') == std::string_view::npos) {
        output.seekp(static_cast<std::streamoff>(chunk.size()), std::ios::cur);
      } else {
        output.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      fetched.received += chunk.size();
    };
    store(bytes);
    for (;;) {
      const Result<std::size_t> got = receive(socket, buffer, 20s);
      if (!got || *got == 0) {
        fetched.closed = !got ? !is_timeout(got.error()) : true;
        break;
      }
      store(std::string_view(buffer, *got));
    }
    output.close();
    fs::resize_file(archive, fetched.received);
    return fetched;
  }

  std::size_t offered_count_ = 0;
};

// One expected entry of an archive.
struct Entry {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
  int version;
};

// Checks the archive with all four readers: each must find every entry's
// data whole (their CRC tests), under the expected names.
void expect_readers_agree(const fs::path& archive, const std::vector<Entry>& expected, bool zip64_end) {
  std::vector<std::string> names;
  std::string python_expected;
  for (const Entry& entry : expected) {
    names.push_back(entry.name);
    python_expected += entry.name + "\t" + std::to_string(entry.size) + "\t" + hex(entry.crc) + "\t" +
                       std::to_string(entry.version) + "\n";
  }
  EXPECT_EQ(run("unzip -tqq " + quoted(archive)).status, 0) << "unzip -t";
  EXPECT_EQ(lines(run("unzip -Z1 " + quoted(archive)).output), names) << "unzip names";

  const Run python = run("python3 " + quoted(SORVIK_READ_ZIP) + " " + quoted(archive));
  EXPECT_EQ(python.status, 0) << python.output;
  std::string python_seen;
  for (const std::string& line : lines(python.output)) {
    if (line.starts_with("zip64 end")) {
      EXPECT_EQ(line, zip64_end ? "zip64 end yes" : "zip64 end no");
    } else {
      python_seen += line.substr(0, line.rfind('\t')) + "\n";  // the date is checked on its own
    }
  }
  EXPECT_EQ(python_seen, python_expected) << "zipfile";

  EXPECT_EQ(run("bsdtar -xOf " + quoted(archive) + " > /dev/null").status, 0) << "bsdtar -x";
  EXPECT_EQ(lines(run("bsdtar -tf " + quoted(archive)).output), names) << "bsdtar names";

  EXPECT_EQ(run("7z t -bso0 -bsp0 " + quoted(archive)).status, 0) << "7z t";
  std::vector<std::string> seven_names;
  for (const std::string& line : lines(run("7z l -slt " + quoted(archive)).output)) {
    if (line.starts_with("Path = ")) seven_names.push_back(line.substr(7));
  }
  if (!seven_names.empty()) seven_names.erase(seven_names.begin());  // the archive itself
  EXPECT_EQ(seven_names, names) << "7z names";
}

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

// A sparse file just over 4 GiB needs zip64 sizes; the file after it starts
// past 4 GiB and needs a zip64 offset; so does the directory, which brings
// the zip64 end records. The small file before it stays plain.
TEST_F(ZipDownload, ZipSixtyFourOnlyWhereSizesAndOffsetsNeedIt) {
  const std::uint64_t before = offer("before.txt", "before");
  const std::uint64_t large = offer("large.bin", "");
  const fs::path large_path = offered_path(large);
  {
    std::fstream file(large_path, std::ios::binary | std::ios::in | std::ios::out);
    file << "start of the large file";
    file.seekp(static_cast<std::streamoff>(four_gib + 4000));
    file << "end of the large file";
  }
  const std::uint64_t large_size = fs::file_size(large_path);
  ASSERT_GT(large_size, four_gib);
  const std::uint64_t after = offer("after.txt", "after");
  const fs::path archive = temp_ / "large.zip";
  const Fetched fetched = fetch(
      under("zip?ids=" + std::to_string(before) + "," + std::to_string(large) + "," + std::to_string(after)), archive);
  ASSERT_EQ(fetched.received, fetched.announced);
  ASSERT_TRUE(fetched.closed);
  expect_readers_agree(archive,
                       {{"before.txt", 6, file_crc(offered_path(before)), 20},
                        {"large.bin", large_size, file_crc(large_path), 45},
                        {"after.txt", 5, file_crc(offered_path(after)), 45}},
                       true);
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
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.title);
    start(fast_limits());
    const std::uint64_t streaming = offer("large.bin", pattern(48 << 20, 5));
    const std::uint64_t next = offer("next.txt", "next");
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

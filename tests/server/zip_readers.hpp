#pragma once
// Zip archives as the phone gets them, read back by four independent readers
// (unzip, Python's zipfile, bsdtar, 7z): what the zip download tests share.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path_encoding.hpp"
#include "server/parsing.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {

inline constexpr std::uint64_t four_gib = 1ULL << 32;

// Runs a shell command in a UTF-8 locale; its standard output and exit status.
struct Run {
  std::string output;
  int status = -1;
};

inline Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// Content of a test file: a byte pattern that no two sizes share.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (std::size_t index = 0; index < size; ++index) content[index] = static_cast<char>((index * 31 + seed) % 251);
  return content;
}

// The CRC-32 of a file, read in large chunks.
inline std::uint32_t file_crc(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  uLong crc = crc32_z(0, nullptr, 0);
  while (input.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || input.gcount() > 0) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<std::size_t>(input.gcount()));
  }
  return static_cast<std::uint32_t>(crc);
}

inline std::string hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

inline std::string local_time_text(std::int64_t seconds) {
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
    const std::filesystem::path path = temp_ / "offered" / std::to_string(++offered_count_) / path_from_utf8(name);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
    EXPECT_TRUE(shared_->offer_file(path));
    return shared_->offered().back().id;
  }

  std::filesystem::path offered_path(std::uint64_t id) const {
    for (const OfferedFile& file : shared_->offered())
      if (file.id == id) return file.path;
    return {};
  }

  // Downloads `target` into `archive`; runs of zeros become holes, so an
  // archive of a sparse file takes little disk.
  Fetched fetch(const std::string& target, const std::filesystem::path& archive) const {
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
    std::filesystem::resize_file(archive, fetched.received);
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
// `data_of` names the entries whose data each reader reads and checks;
// none named means every entry.
inline void expect_readers_agree(const std::filesystem::path& archive, const std::vector<Entry>& expected,
                                 bool zip64_end, const std::vector<std::string>& data_of = {}) {
  std::vector<std::string> names;
  std::string python_expected;
  for (const Entry& entry : expected) {
    names.push_back(entry.name);
    python_expected += entry.name + "\t" + std::to_string(entry.size) + "\t" + hex(entry.crc) + "\t" +
                       std::to_string(entry.version) + "\n";
  }
  std::string only;
  for (const std::string& name : data_of) only += " '" + name + "'";
  EXPECT_EQ(run("unzip -tqq " + quoted(archive) + only).status, 0) << "unzip -t";
  EXPECT_EQ(lines(run("unzip -Z1 " + quoted(archive)).output), names) << "unzip names";

  const Run python = run("python3 " + quoted(SORVIK_READ_ZIP) + " " + quoted(archive) + only);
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

  EXPECT_EQ(run("bsdtar -xOf " + quoted(archive) + only + " > /dev/null").status, 0) << "bsdtar -x";
  EXPECT_EQ(lines(run("bsdtar -tf " + quoted(archive)).output), names) << "bsdtar names";

  EXPECT_EQ(run("7z t -bso0 -bsp0 " + quoted(archive) + only).status, 0) << "7z t";
  std::vector<std::string> seven_names;
  for (const std::string& line : lines(run("7z l -slt " + quoted(archive)).output)) {
    if (line.starts_with("Path = ")) seven_names.push_back(line.substr(7));
  }
  if (!seven_names.empty()) seven_names.erase(seven_names.begin());  // the archive itself
  EXPECT_EQ(seven_names, names) << "7z names";
}

}  // namespace sorvik::testing

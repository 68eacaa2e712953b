// The OS services through their interfaces: the same cases on every system,
// with the system's own error numbers taken from its table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/append_file.hpp"
#include "platform/checksum.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/firewall_hint.hpp"
#include "platform/network.hpp"
#include "platform/open_file.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "platform/random_source.hpp"
#include "platform/socket.hpp"
#include "platform/system_cases.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "support/links.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sorvik {
namespace {

constexpr Ipv4 loopback = 0x7F000001;

std::string read_through_interface(const fs::path& path) {
  const Result<OpenFile> file = open_for_reading(path);
  if (!file) return "error: " + file.error().text;
  std::string content;
  std::array<char, 7> buffer{};  // small, so reads take several turns
  for (int turn = 0; turn < 10000; ++turn) {
    const Result<std::size_t> got = read_some(*file, buffer);
    if (!got) return "error: " + got.error().text;
    if (*got == 0) break;
    content.append(buffer.data(), *got);
  }
  return content;
}

TEST(Random, FillsEveryByteDifferentlyEachTime) {
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(fill_random(first));
  ASSERT_TRUE(fill_random(second));
  EXPECT_NE(first, second);
  // 64 random bytes all zero would happen once in 2^512 runs.
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t byte) { return byte != 0; }));
}

TEST(Files, NewFileWrittenReadAndRefusedWhenTaken) {
  const testing::TempFolder temp;
  const fs::path path = temp / "part";
  {
    Result<OpenFile> file = create_new_file(path);
    ASSERT_TRUE(file) << file.error().text;
    ASSERT_TRUE(write_all(*file, "first content"));
    ASSERT_TRUE(file->close());
  }
  const Result<OpenFile> again = create_new_file(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, testing::error_codes().name_taken);
  EXPECT_TRUE(is_name_taken(again.error()));
  EXPECT_EQ(read_through_interface(path), "first content");

  const Result<OpenFile> opened = open_for_reading(path);
  ASSERT_TRUE(opened);
  const Result<FileMetadata> metadata = file_metadata(*opened);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->size, 13u);
  EXPECT_TRUE(metadata->is_regular);
}

// A download checks that the file it sends is still the version it opened:
// any write, even in place at the same size, and any other file put under the
// name must show; reading must not.
TEST(Files, VersionTellsAChangedOrReplacedFileFromAnUntouchedOne) {
  const testing::TempFolder temp;
  const fs::path path = temp / "offered.txt";
  const struct {
    const char* what;
    std::function<void()> change;
    bool changed;
  } cases[] = {
      {"only read", [&] { (void)read_through_interface(path); }, false},
      {"rewritten in place at the same size",
       [&] {
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(3);
         file << "XYZ";
       },
       true},
      {"its time of last write set", [&] { fs::last_write_time(path, fs::last_write_time(path) + 1s); }, true},
      {"another file of the same size renamed over it",
       [&] {
         std::ofstream(temp / "other.txt", std::ios::binary) << "9876543210";
         fs::rename(temp / "other.txt", path);
       },
       true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "0123456789";
    // An hour back, so a write now moves the time even where file times are coarse.
    fs::last_write_time(path, fs::last_write_time(path) - 1h);
    FileVersion before;
    {
      const Result<OpenFile> opened = open_for_reading(path);
      ASSERT_TRUE(opened);
      const Result<FileMetadata> metadata = file_metadata(*opened);
      ASSERT_TRUE(metadata);
      EXPECT_EQ(metadata->version.size, 10u);
      before = metadata->version;
    }
    item.change();
    const Result<OpenFile> opened = open_for_reading(path);
    ASSERT_TRUE(opened);
    const Result<FileMetadata> after = file_metadata(*opened);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->version.size, 10u);
    EXPECT_EQ(before != after->version, item.changed);
  }
}

// A resumed upload goes on writing its part file, still open, at the count it kept.
TEST(Files, WritingGoesOnFromAGivenLength) {
  const testing::TempFolder temp;
  const struct {
    const char* what;
    std::uint64_t length;
    const char* content;  // after "XYZ" was written from `length`
  } cases[] = {
      {"at the end", 6, "abcdefXYZ"},
      {"a partly written tail is cut off", 4, "abcdXYZ"},
      {"from the start", 0, "XYZ"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    const fs::path path = temp / "upload.part";
    {
      Result<OpenFile> file = create_new_file(path);
      ASSERT_TRUE(file) << file.error().text;
      ASSERT_TRUE(write_all(*file, "abcdef"));
      ASSERT_TRUE(write_from(*file, item.length));
      ASSERT_TRUE(write_all(*file, "XYZ"));
      ASSERT_TRUE(file->close());
    }
    EXPECT_EQ(read_through_interface(path), item.content);
    fs::remove(path);
  }
}

// An open file and its name: whether the name still leads to it, and moving
// and deleting it through the name only while it does.
TEST(Files, TellsWhetherANameStillLeadsToAnOpenFile) {
  const testing::TempFolder temp;
  const fs::path path = temp / "upload.part";
  const fs::path elsewhere = temp / "elsewhere";
  const auto move_away = [&] {
    std::error_code error;
    fs::rename(path, elsewhere, error);
    return !error;
  };
  const struct {
    const char* what;
    // Changes what the name holds; false where this system cannot.
    std::function<bool()> change;
    NameHolds holds;
  } cases[] = {
      {"unchanged", [] { return true; }, NameHolds::this_file},
      // Moved out of the way first: some systems keep the name of an open
      // file that was deleted until it is closed.
      {"deleted", [&] { return move_away() && fs::remove(elsewhere); }, NameHolds::nothing},
      {"replaced by another file",
       [&] {
         if (!move_away()) return false;
         std::ofstream(path) << "other";
         return true;
       },
       NameHolds::other},
      {"replaced by a folder", [&] { return move_away() && fs::create_directory(path); }, NameHolds::other},
      {"a second name elsewhere",
       [&] {
         std::error_code error;
         fs::create_hard_link(path, elsewhere, error);
         return !error;
       },
       NameHolds::other},
      {"replaced by a link to itself elsewhere",
       [&] { return move_away() && testing::make_symbolic_link(elsewhere, path); }, NameHolds::other},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    std::error_code ignored;
    fs::remove(elsewhere, ignored);
    Result<OpenFile> file = create_new_file(path);
    ASSERT_TRUE(file) << file.error().text;
    ASSERT_TRUE(write_all(*file, "ours"));
    // Some systems cannot make links: nothing to look at then.
    if (item.change()) {
      const Result<NameHolds> holds = what_name_holds(path, *file);
      ASSERT_TRUE(holds) << holds.error().text;
      EXPECT_EQ(*holds, item.holds);
    }
    ASSERT_TRUE(file->close());
    fs::remove_all(path, ignored);
    fs::remove(elsewhere, ignored);
  }
}

TEST(Files, MovesAndDeletesAnOpenFile) {
  const testing::TempFolder temp;
  Result<OpenFile> file = create_new_file(temp / "a.part");
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE(write_all(*file, "ours"));
  std::ofstream(temp / "taken") << "theirs";
  const Result<OpenFolder> folder = create_folders_beneath(temp.path(), {});
  ASSERT_TRUE(folder) << folder.error().text;
  const Result<void> refused = move_open_file(*file, temp / "a.part", *folder, "taken");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_name_taken(refused.error())) << refused.error().text;
  EXPECT_EQ(read_through_interface(temp / "taken"), "theirs");
  ASSERT_TRUE(move_open_file(*file, temp / "a.part", *folder, "a.txt"));
  EXPECT_FALSE(fs::exists(temp / "a.part"));
  // Still the same open file under its new name.
  ASSERT_TRUE(write_all(*file, "!"));
  EXPECT_EQ(read_through_interface(temp / "a.txt"), "ours!");
  ASSERT_TRUE(delete_open_file(*file, temp / "a.txt"));
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(fs::exists(temp / "a.txt"));
  EXPECT_EQ(read_through_interface(temp / "taken"), "theirs");
}

// Someone renames a folder that was checked and puts a new one under its
// name before the move. The file goes into the folder checked, wherever it
// is now, or the rename was refused while the folder was held.
TEST(Files, MovesIntoTheHeldFolderWhereverItsNameLeadsNow) {
  const testing::TempFolder temp;
  Result<OpenFile> file = create_new_file(temp / "a.part");
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_TRUE(write_all(*file, "ours"));
  const Result<OpenFolder> held = create_folders_beneath(temp.path(), {"checked"});
  ASSERT_TRUE(held) << held.error().text;
  const bool renamed = rename_no_replace(temp / "checked", temp / "elsewhere").ok();
  if (renamed) fs::create_directory(temp / "checked");
  ASSERT_TRUE(move_open_file(*file, temp / "a.part", *held, "a.txt"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_through_interface(temp / (renamed ? "elsewhere" : "checked") / "a.txt"), "ours");
  EXPECT_EQ(fs::exists(temp / "checked" / "a.txt"), !renamed);
}

TEST(Files, WholeFilesAndFolders) {
  const testing::TempFolder temp;
  const fs::path folder = temp / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(folder));
  ASSERT_TRUE(create_folders(folder));  // existing is fine
  ASSERT_TRUE(write_whole_file(folder / "settings.txt", "long text that will be replaced"));
  ASSERT_TRUE(write_whole_file(folder / "settings.txt", "short"));
  // Replaced whole in one step: nothing but the file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  const Result<std::string> read = read_whole_file(folder / "settings.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "short");
  // A file in the way of a folder is an error, not success.
  EXPECT_FALSE(create_folders(folder / "settings.txt" / "below"));

  // A folder opens, but is no regular file.
  const Result<OpenFile> opened = open_for_reading(folder);
  if (opened) {
    const Result<FileMetadata> metadata = file_metadata(*opened);
    ASSERT_TRUE(metadata);
    EXPECT_FALSE(metadata->is_regular);
  }
}

TEST(Files, ErrorsCarryTheSystemsNumberAndText) {
  const testing::TempFolder temp;
  const testing::ErrorCodes& codes = testing::error_codes();
  const struct {
    const char* what;
    fs::path path;
    int code;
  } cases[] = {
      {"missing file", temp / "missing.txt", codes.missing_file},
      {"missing folder", temp / "missing" / "file.txt", codes.missing_folder},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.what);
    const Result<OpenFile> file = open_for_reading(failing.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, failing.code);
    EXPECT_EQ(file.error().text, system_error_text(failing.code));
    const Result<std::string> whole = read_whole_file(failing.path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().code, failing.code);
  }
}

TEST(SystemError, MessageThenNumber) {
  for (const int code : {2, 5, 13, 17, 80, 10061}) {
    const std::string text = system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
  }
  for (const auto& [code, expected] : testing::error_codes().texts) EXPECT_EQ(system_error_text(code), expected);
}

TEST(Files, AppendingAddsRecordsAfterEachOtherAndCreatesTheFile) {
  const testing::TempFolder temp;
  const fs::path log = temp / "records.log";
  ASSERT_TRUE(append_to_file(log, "first\n"));
  ASSERT_TRUE(append_to_file(log, "second\n"));
  EXPECT_EQ(read_through_interface(log), "first\nsecond\n");
  EXPECT_FALSE(append_to_file(temp / "missing" / "records.log", "lost\n"));
  EXPECT_FALSE(entry_exists(temp / "missing"));
}

TEST(FileEntries, RenameReplacingSwapsTheFileInOneStep) {
  const testing::TempFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "new", "new"));
  ASSERT_TRUE(write_whole_file(temp / "old", "old"));
  ASSERT_TRUE(rename_replacing(temp / "new", temp / "old"));
  EXPECT_FALSE(entry_exists(temp / "new"));
  EXPECT_EQ(read_through_interface(temp / "old"), "new");
  EXPECT_FALSE(rename_replacing(temp / "new", temp / "old"));
}

// Every number in a piece of text, in order.
std::vector<std::string> digit_runs(std::string_view text) {
  std::vector<std::string> runs;
  for (std::size_t at = 0; at < text.size();) {
    const auto is_digit = [&](std::size_t index) { return text[index] >= '0' && text[index] <= '9'; };
    if (!is_digit(at)) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_digit(end)) ++end;
    runs.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return runs;
}

// The server may listen on a port the system picked, so advice that names a
// port must name that one, in plain decimal, every time it names a number;
// advice for a firewall that asks about the program names the program and
// no port. It follows another sentence in the window, so it is one sentence.
TEST(FirewallHint, NamesThePortInUseOrNoneWhereTheFirewallAsksAboutTheProgram) {
  const std::pair<std::uint16_t, std::string_view> ports[] = {{1, "1"},         {255, "255"},     {256, "256"},
                                                              {40123, "40123"}, {52626, "52626"}, {65535, "65535"}};
  for (const auto& [port, digits] : ports) {
    SCOPED_TRACE(port);
    const std::string hint = firewall_hint(port);
    EXPECT_TRUE(hint.starts_with("If the phone cannot connect, ")) << hint;
    EXPECT_TRUE(hint.ends_with(".")) << hint;
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '.'), 1) << hint;
    const std::vector<std::string> numbers = digit_runs(hint);
    if (testing::firewall_rules_by_port()) {
      ASSERT_FALSE(numbers.empty()) << hint;
      for (const std::string& number : numbers) EXPECT_EQ(number, digits) << hint;
    } else {
      EXPECT_TRUE(numbers.empty()) << hint;
      EXPECT_NE(hint.find("Sorvik"), std::string::npos) << hint;
    }
  }
}

TEST(FileEntries, RenameNeverReplaces) {
  const testing::TempFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "part", "new"));
  ASSERT_TRUE(write_whole_file(temp / "taken", "old"));
  const Result<void> refused = rename_no_replace(temp / "part", temp / "taken");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_name_taken(refused.error())) << refused.error().text;
  EXPECT_EQ(read_through_interface(temp / "taken"), "old");
  EXPECT_EQ(read_through_interface(temp / "part"), "new");

  EXPECT_TRUE(entry_exists(temp / "part"));
  EXPECT_FALSE(entry_exists(temp / "free"));
  ASSERT_TRUE(rename_no_replace(temp / "part", temp / "free"));
  EXPECT_FALSE(entry_exists(temp / "part"));
  EXPECT_EQ(read_through_interface(temp / "free"), "new");

  ASSERT_TRUE(delete_file(temp / "free"));
  EXPECT_FALSE(entry_exists(temp / "free"));
  EXPECT_FALSE(delete_file(temp / "free"));
}

// Names outside ASCII survive the way into the system and back.
TEST(PathEncoding, Utf8NamesRoundTrip) {
  const testing::TempFolder temp;
  const std::string names[] = {"plain.txt", "Hämtningar", "写真 2024.jpg", "emoji \xF0\x9F\x93\xB7.png"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path path = temp.path() / path_from_utf8(name);
    ASSERT_TRUE(write_whole_file(path, name));
    EXPECT_EQ(path_to_utf8(path.filename()), name);
  }
  std::vector<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
    listed.push_back(path_to_utf8(entry.path().filename()));
    const Result<std::string> content = read_whole_file(entry.path());
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, listed.back());
  }
  std::vector<std::string> expected(std::begin(names), std::end(names));
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

// A listener and a connection on loopback, both ways.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    initialize_sockets();
    Result<Socket> made = listen_tcp(0, 4);
    ASSERT_TRUE(made) << made.error().text;
    listener = std::move(*made);
    const Result<std::uint16_t> port = local_port(listener);
    ASSERT_TRUE(port);
    Result<Socket> dialed = connect_tcp(loopback, *port);
    ASSERT_TRUE(dialed) << dialed.error().text;
    client = std::move(*dialed);
    Result<Socket> accepted = accept_connection(listener);
    ASSERT_TRUE(accepted) << accepted.error().text;
    server = std::move(*accepted);
  }

  std::string receive_all(const Socket& socket) {
    std::string content;
    std::array<char, 4096> buffer{};
    for (int turn = 0; turn < 10000; ++turn) {
      const Result<std::size_t> got = receive(socket, buffer, 5s);
      if (!got || *got == 0) break;
      content.append(buffer.data(), *got);
    }
    return content;
  }

  Socket listener, client, server;
};

TEST_F(Sockets, SendReceiveDuplicateAndEnd) {
  const Result<Ipv4> peer = peer_address(server);
  ASSERT_TRUE(peer);
  EXPECT_EQ(*peer, loopback);
  EXPECT_FALSE(has_input(server));
  ASSERT_TRUE(send_all(client, "hello"));
  Result<Socket> second = duplicate_socket(client);
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_TRUE(send_all(*second, " again"));
  second->close();
  ASSERT_TRUE(shutdown_sending(client));
  EXPECT_EQ(receive_all(server), "hello again");
}

// A large body's buffer is granted whole; one the system would cut down is
// not set at all, so the system keeps growing the buffer it started with.
TEST_F(Sockets, ReceiveBufferIsReservedWholeOrNotAtAll) {
  if (const std::optional<std::size_t> beyond = testing::receive_buffer_beyond_limit()) {
    const std::size_t before = testing::receive_buffer_size(server);
    reserve_receive_buffer(server, *beyond);
    EXPECT_EQ(testing::receive_buffer_size(server), before);
  }
  constexpr std::size_t granted = 64 * 1024;  // within every system's limit
  reserve_receive_buffer(server, granted);
  EXPECT_GE(testing::receive_buffer_size(server), granted);
  ASSERT_TRUE(send_all(client, "still a connection"));
  ASSERT_TRUE(shutdown_sending(client));
  EXPECT_EQ(receive_all(server), "still a connection");
}

TEST_F(Sockets, WaitsRunOutAsTimeouts) {
  std::array<char, 16> buffer{};
  const auto started = std::chrono::steady_clock::now();
  const Result<std::size_t> waited = receive(server, buffer, 200ms);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(is_timeout(waited.error())) << waited.error().text;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);

  ASSERT_TRUE(set_receive_timeout(server, 200ms));
  const Result<std::size_t> blocked = receive(server, buffer);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(is_timeout(blocked.error())) << blocked.error().text;
  EXPECT_TRUE(set_send_timeout(server, 200ms));
}

// A peer that stops reading: the buffers on both sides fill, and the send
// must fail one wait later, not one wait for each partial send.
TEST_F(Sockets, SendingWithAWaitFailsOneWaitAfterThePeerStopsReading) {
  constexpr auto wait = 1s;
  ASSERT_TRUE(set_send_timeout(server, wait));
  const std::string bytes(32 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  const Result<void> sent = send_all(server, bytes, wait);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_TRUE(is_timeout(sent.error())) << sent.error().text;
  EXPECT_GE(took, wait - 10ms);
  EXPECT_LT(took, 2 * wait);
}

// A peer that reads in small bites, each well within the wait, for far longer
// than the wait in all: every byte arrives, in order.
TEST_F(Sockets, SendingWithAWaitGoesOnForAPeerThatReadsSlowly) {
  // Long enough that a loaded machine's scheduling never stalls the reader
  // this long.
  constexpr auto wait = 1s;
  ASSERT_TRUE(set_send_timeout(server, wait));
  // Far more than the buffers on both sides hold, read at about 8 MiB/s.
  std::string bytes(24 << 20, '\0');
  for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index * 7 + index / 4093);
  std::string received;
  std::thread reader([&] {
    std::vector<char> buffer(256 * 1024);
    for (int turn = 0; turn < 2000 && received.size() < bytes.size(); ++turn) {
      std::this_thread::sleep_for(30ms);
      const Result<std::size_t> got = receive(client, std::span(buffer), 5s);
      if (!got || *got == 0) break;
      received.append(buffer.data(), *got);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const Result<void> sent = send_all(server, bytes, wait);
  const auto took = std::chrono::steady_clock::now() - started;
  reader.join();
  EXPECT_TRUE(sent) << sent.error().text;
  EXPECT_GT(took, 2 * wait) << "the reader was not slow enough to show anything";
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes, or others";
}

TEST_F(Sockets, RefusedConnectionCarriesTheSystemsNumber) {
  const Result<std::uint16_t> port = local_port(listener);
  ASSERT_TRUE(port);
  listener.close();
  const Result<Socket> refused = connect_tcp(loopback, *port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, testing::error_codes().connection_refused) << refused.error().text;
  EXPECT_FALSE(is_timeout(refused.error()));
}

// Known values, and a long input in uneven pieces giving what it gives whole:
// zip entries are checked chunk by chunk as they are sent.
TEST(Checksum, Crc32OfKnownTextsAndInPieces) {
  const struct {
    std::string_view text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(update_crc32(0, std::span(item.text.data(), item.text.size())), item.crc) << item.text;
  }

  std::vector<char> long_input(3 * 1024 * 1024 + 17);
  std::uint32_t state = 1;
  for (char& byte : long_input) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<char>(state >> 24);
  }
  const std::uint32_t whole = update_crc32(0, long_input);
  std::uint32_t pieces = 0;
  const std::span<const char> all(long_input);
  for (std::size_t offset = 0, size = 1; offset < all.size(); offset += size, size = size * 3 + 1) {
    pieces = update_crc32(pieces, all.subspan(offset, std::min(size, all.size() - offset)));
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_NE(whole, 0u);
}

TEST(Network, LoopbackIsListedAsLoopback) {
  const std::vector<NetworkInterface> interfaces = network_interfaces();
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [](const NetworkInterface& entry) { return entry.address == loopback; });
  ASSERT_NE(found, interfaces.end());
  EXPECT_TRUE(found->loopback);
  EXPECT_TRUE(found->up);
  EXPECT_FALSE(found->name.empty());
  EXPECT_FALSE(found->has_gateway);
}

// While nothing changes, the watched view is what a full scan reads, and
// the watch starts and stops cleanly (its listener thread included).
TEST(Network, WatchedViewIsTheScannedView) {
  constexpr Ipv4 documentation_address = (192u << 24) | (0u << 16) | (2u << 8) | 1u;
  constexpr std::uint16_t port = 80;
  const NetworkWatch watch(documentation_address, port);
  const NetworkView scanned = scan_network(documentation_address, port);
  EXPECT_EQ(watch.view(), scanned);
  EXPECT_FALSE(scanned.interfaces.empty());
}

TEST(Threads, DetachedBodyRunsWithItsOwnStack) {
  std::atomic<bool> ran{false};
  std::atomic<std::uint64_t> seen_process{0};
  ASSERT_TRUE(start_detached_thread(
      [&] {
        seen_process = process_id();
        ran = true;
      },
      std::size_t{1} << 20));
  for (int turn = 0; turn < 500 && !ran; ++turn) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen_process.load(), process_id());
}

}  // namespace
}  // namespace sorvik

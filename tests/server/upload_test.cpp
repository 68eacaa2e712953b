// Uploads: the safe name rules, numbering, the interim answer, refusals and
// every way an upload can fail without leaving anything behind.
#include "server/upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/utf8.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server/routes.hpp"
#include "server/upload_name.hpp"
#include "server_fixture.hpp"
#include "support/links.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

// The count is of whole copies of the text, not of bytes: repeat("日", 83) is 249 bytes long, as
// that character takes three in UTF-8. A count of 0 gives an empty string.
std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t index = 0; index < count; ++index) result += text;
  return result;
}

// Percent-encodes every byte, as a browser would for non-ASCII names.
std::string encode_all(std::string_view text) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    // High half first, then low half, so each byte becomes three characters: "é" is C3 A9 in UTF-8
    // and comes out as "%C3%A9". Going through unsigned char matters, since a negative char would
    // index outside the digits.
    encoded += {'%', digits[value >> 4], digits[value & 0x0F]};
  }
  return encoded;
}

// The query is what stands after the "?", still percent-encoded; the other field is the name it
// must end up as. The same cases run twice, once straight through safe_name and once as real
// uploads, so a new row has to hold for both.
struct NameCase {
  std::string query;
  std::string saved;
};

// Built on the first call and kept until the program ends, so both tests can hold references into
// it.
const std::vector<NameCase>& name_cases() {
  static const std::vector<NameCase> cases = {
      {"name=photo.jpg", "photo.jpg"},
      {"", "file"},
      {"name=", "file"},
      {"other=1", "file"},
      {"name=...%20.%20", "file"},
      {"x=1&name=a.txt&name=b.txt", "a.txt"},
      {"namex=a&name=b", "b"},
      {"name=../../x/y/report.pdf", "report.pdf"},
      {"name=..%2F..%2Fx%2Fy%2Freport.pdf", "report.pdf"},
      {"name=C:%5CUsers%5Cme%5Creport.pdf", "report.pdf"},
      {"name=dir%2F", "file"},
      {"name=a%3Cb%3E.txt", "a_b_.txt"},
      {"name=a%3Ab%7Cc%3Fd%2Ae%22f.txt", "a_b_c_d_e_f.txt"},
      {"name=a+b.txt", "a+b.txt"},
      {"name=%E2%80%AEgnp.exe", "gnp.exe"},
      {"name=a%E2%80%8Bb%E2%81%A6c.txt", "abc.txt"},
      {"name=a%00b%1Fc%7F%C2%85d.txt", "abcd.txt"},
      {"name=.bashrc", "bashrc"},
      {"name=%20%20.hidden.%20", "hidden"},
      {"name=trailing.%20.", "trailing"},
      {"name=a%20.%20b", "a . b"},
      {"name=CON.txt", "_CON.txt"},
      {"name=nul", "_nul"},
      {"name=LPT0.log", "_LPT0.log"},
      {"name=com1%20.tar", "_com1 .tar"},
      {"name=con.tar.gz", "_con.tar.gz"},
      {"name=aux%E3%80%80.txt", "_aux\u3000.txt"},
      {"name=COM10.txt", "COM10.txt"},
      {"name=CONSOLE.txt", "CONSOLE.txt"},
      {"name=nul2", "nul2"},
      {"name=" + repeat("a", 200) + ".txt", repeat("a", 120) + ".txt"},
      {"name=x." + repeat("b", 30), "x." + repeat("b", 20)},
      {"name=a." + encode_all(repeat("é", 30)), "a." + repeat("é", 20)},
      {"name=100%.txt", "100%.txt"},
      {"name=100%25.txt", "100%.txt"},
      {"name=%zz%4", "%zz%4"},
      {"name=%FF%FE.txt", "\uFFFD\uFFFD.txt"},
      {"name=archive.tar.gz", "archive.tar.gz"},
      {"name=" + encode_all("Résumé final.pdf"), "Résumé final.pdf"},
      // Linux takes at most 255 bytes in a name: cut further, between characters.
      {"name=" + encode_all(repeat("日", 120) + ".txt"), repeat("日", 83) + ".txt"},
      {"name=" + encode_all(repeat("😀", 200) + "." + repeat("😀", 30)), repeat("😀", 43) + "." + repeat("😀", 20)},
  };
  return cases;
}

// Beyond the exact name, each result must fit the byte limit and be whole characters. 120 times
// "日" shows why both count: 83 of them are 249 bytes and ".txt" makes 253, while an 84th would
// make 256.
TEST(SafeName, FollowsEveryRule) {
  for (const NameCase& item : name_cases()) {
    SCOPED_TRACE(item.query);
    const std::string name = safe_name(item.query);
    EXPECT_EQ(name, item.saved);
    EXPECT_LE(name.size(), max_file_name_bytes);
    EXPECT_TRUE(is_valid_utf8(name));
  }
}

// Number 1 leaves the name as it is; from 2 on, " (n)" goes before the last extension and the stem
// gives up whole characters to make room. 83 times "日" plus ".txt" is 253 bytes, and " (2)" would
// make 257, so one character goes and 254 remain. In the last case the largest 64-bit number adds
// 23 bytes to 233, one too many, so the extension loses a character and 253 remain.
TEST(SafeName, NumberedNamesStayWithin255Bytes) {
  const std::tuple<std::string, std::uint64_t, std::string> cases[] = {
      {"photo.jpg", 1, "photo.jpg"},
      {"photo.jpg", 2, "photo (2).jpg"},
      {"notes", 2, "notes (2)"},
      {"a.b.c", 2, "a.b (2).c"},
      {"file", 13, "file (13)"},
      {repeat("日", 83) + ".txt", 2, repeat("日", 82) + " (2).txt"},
      {repeat("a", 251) + ".txt", 1000, repeat("a", 244) + " (1000).txt"},
      // An extension that leaves no room: it is shortened, never the first character of the name.
      {"_." + repeat("\uFFFD", 77), 18446744073709551615u, "_ (18446744073709551615)." + repeat("\uFFFD", 76)},
  };
  for (const auto& [safe, number, expected] : cases) {
    const std::string name = numbered_name(safe, number);
    EXPECT_EQ(name, expected);
    EXPECT_LE(name.size(), max_file_name_bytes);
  }
}

class Upload : public ServerFixture {
 protected:
  // Saved names hold no quote, backslash or control character: quoting one is adding the quotes.
  static std::string saved(std::string_view name) {
    return expected_response("200 OK", "application/json", "{\"name\":\"" + std::string(name) + "\"}");
  }

  // Every name in the folder.
  static std::vector<std::string> names_in(const fs::path& folder) {
    // Names come back as UTF-8 and sorted, because a directory is listed in no fixed order and the
    // tests compare whole lists. A space sorts before a dot, so "same (2).bin" stands ahead of
    // "same.bin".
    std::vector<std::string> names;
    // A folder that does not exist yet gives an empty list instead of an exception, which lets
    // tests poll while an upload is still about to make it.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
      names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Each server numbers its part files from 1.
  static std::string part_path_for_first_upload() { return ".sorvik-" + std::to_string(process_id()) + "-1.part"; }
};

TEST_F(Upload, SavesUnderTheSafeName) {
  int index = 0;
  for (const NameCase& item : name_cases()) {
    SCOPED_TRACE(item.query);
    // Each case gets a folder of its own: several of them end as "file", and in a shared folder
    // the second would be saved as "file (2)".
    const fs::path folder = temp_ / ("case-" + std::to_string(index++));
    shared_->set_folder(folder);
    EXPECT_EQ(upload(item.query, "content"), saved(item.saved));
    EXPECT_EQ(read_file(folder / path_from_utf8(item.saved)), "content");
    // The saved file must be the only entry, so a part file left beside it fails the case too.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{item.saved});
  }
}

TEST_F(Upload, NumbersTakenNames) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"name=photo.jpg", {"photo.jpg", "photo (2).jpg", "photo (3).jpg"}},
      {"name=notes", {"notes", "notes (2)"}},
      {"name=a.b.c", {"a.b.c", "a.b (2).c"}},
      {"name=", {"file", "file (2)"}},
      {"name=" + encode_all(repeat("日", 120) + ".txt"), {repeat("日", 83) + ".txt", repeat("日", 82) + " (2).txt"}},
  };
  for (const auto& [query, names] : cases) {
    // The body differs in each round, so reading the file back shows that this upload went to the
    // numbered name and not into one saved earlier.
    for (std::size_t round = 0; round < names.size(); ++round) {
      const std::string body = "round " + std::to_string(round);
      EXPECT_EQ(upload(query, body), saved(names[round]));
      EXPECT_EQ(read_file(received_folder() / path_from_utf8(names[round])), body);
    }
  }
  // A folder or a dangling link holds a name as much as a file does.
  fs::create_directory(received_folder() / "taken");
  EXPECT_EQ(upload("name=taken", "x"), saved("taken (2)"));
  // The link's target does not exist, so a check that follows links would take the name for free.
  // Where no link can be made, only this check is left out.
  if (make_symbolic_link(temp_ / "missing", received_folder() / "linked")) {
    EXPECT_EQ(upload("name=linked", "x"), saved("linked (2)"));
  }
  EXPECT_TRUE(fs::is_directory(received_folder() / "taken"));
}

TEST_F(Upload, RecordsNewestFirstAndTakesNoOfferedId) {
  write_file(temp_ / "one", "1");
  write_file(temp_ / "two", "2");
  ASSERT_TRUE(shared_->offer_file(temp_ / "one"));
  EXPECT_EQ(upload("name=a.txt", "aaa"), saved("a.txt"));
  EXPECT_EQ(upload("name=empty", ""), saved("empty"));
  ASSERT_TRUE(shared_->offer_file(temp_ / "two"));
  // Two uploads came between the two offers, yet the second offer still gets id 2: received files
  // do not draw from the ids of offered ones.
  EXPECT_EQ(shared_->offered().back().id, 2u);

  const std::vector<ReceivedFile> received = shared_->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].name, "empty");
  EXPECT_EQ(received[0].size, 0u);
  EXPECT_EQ(received[1].name, "a.txt");
  EXPECT_EQ(received[1].size, 3u);
  // A body of no bytes is a valid upload and still has to leave a file behind, not just an entry
  // in the list.
  EXPECT_TRUE(fs::exists(received_folder() / "empty"));
  EXPECT_EQ(fs::file_size(received_folder() / "empty"), 0u);
}

TEST_F(Upload, BodyArrivesIntactAcrossManyChunks) {
  // The odd 17 bytes keep the length off any power-of-two chunk size, so the last piece is a
  // partial one.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // A fixed seed gives the same body on each run, and its varied bytes reveal chunks that are
  // swapped or lost, which a single repeated filler would hide.
  std::mt19937 generator(7);
  for (char& byte : body) byte = static_cast<char>(generator());
  EXPECT_EQ(upload("name=random.bin", body), saved("random.bin"));
  EXPECT_EQ(read_file(received_folder() / "random.bin"), body);
}

// An upload's connection may fill as wide a window as the server's receive
// buffer for large bodies allows, plain or in pieces. That buffer is set once
// the head is read, and Linux kept offering what the handshake allowed,
// about 115 KiB with a Wi-Fi's packets, for the connection's whole life:
// over a link with a 2 ms round trip one upload ran at 27 MiB/s where the
// link carries 47. (Where the system does not grant the buffer, it grows one
// to fit the round trip, which on a loopback stays small.)
TEST_F(Upload, ALargeBodyOpensAWideWindow) {
  if (!grants_receive_buffer(large_body_receive_buffer)) GTEST_SKIP() << "the system caps receive buffers lower";
  constexpr unsigned wifi_mtu = 1500;
  constexpr std::size_t chunk = 1 << 20;
  constexpr std::size_t chunks = 32;
  constexpr std::size_t length = chunk * chunks;
  // Far above what the handshake allowed, well below the buffer.
  constexpr std::uint32_t wide_window = 1 << 20;
  const std::string size = std::to_string(length);
  const std::string queries[] = {"name=plain.bin",
                                 "name=pieces.bin&key=" + std::string(32, 'a') + "&size=" + size + "&offset=0"};
  const std::string bytes(chunk, 'w');
  bool window_told = true;
  const bool ran = in_private_network(wifi_mtu, [&] {
    start(fast_limits());
    for (const std::string& query : queries) {
      SCOPED_TRACE(query);
      const Socket socket = connect();
      window_told = offered_window(socket).has_value();
      if (!window_told) return;
      ASSERT_TRUE(
          send_all(socket, "POST " + under("upload?" + query) + " HTTP/1.1\r\nContent-Length: " + size + "\r\n\r\n"));
      std::uint32_t widest = 0;
      for (std::size_t sent = 0; sent < chunks; ++sent) {
        ASSERT_TRUE(send_all(socket, bytes));
        const std::optional<std::uint32_t> window = offered_window(socket);
        ASSERT_TRUE(window);
        widest = std::max(widest, *window);
      }
      EXPECT_TRUE(read_until_close(socket).bytes.starts_with("HTTP/1.1 200 OK"));
      EXPECT_GE(widest, wide_window);
    }
  });
  if (!ran) GTEST_SKIP() << "needs root for a network namespace";
  if (!window_told) GTEST_SKIP() << "this system tells no connection's window";
  EXPECT_EQ(fs::file_size(received_folder() / "plain.bin"), length);
  EXPECT_EQ(fs::file_size(received_folder() / "pieces.bin"), length);
}

TEST_F(Upload, RefusesMissingAndTooLargeLengths) {
  // The head stops short of the blank line, so each request below can add its own headers before
  // closing it.
  const std::string head = "POST " + under("upload?name=big.bin") + " HTTP/1.1\r\n";
  EXPECT_EQ(exchange(head + "\r\n"), refusal("411 Length Required"));
  // One byte over the limit: 10 × 1024 × 1024 × 1024 is 10737418240.
  EXPECT_EQ(exchange(head + "Content-Length: 10737418241\r\n\r\n"), refusal("413 Content Too Large"));
  // The whole answer is compared, so a refused upload must not be sent the interim "100 Continue"
  // first.
  EXPECT_EQ(exchange(head + "Expect: 100-continue\r\n\r\n"), refusal("411 Length Required"));
  EXPECT_EQ(exchange(head + "Expect: 100-continue\r\nContent-Length: 10737418241\r\n\r\n"),
            refusal("413 Content Too Large"));

  // Exactly the limit is accepted: the interim answer invites the body.
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, head + "Content-Length: 10737418240\r\nExpect: 100-continue\r\n\r\n"));
  // The interim answer is exactly 25 bytes, blank line included. Reading until the close would
  // wait here, as the server is itself waiting for the body.
  EXPECT_EQ(read_exactly(socket, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_TRUE(send_all(socket, "the first bytes of ten gigabytes"));
  // Ending the sending side makes the body fall short of its announced length while the phone can
  // still read the refusal.
  ASSERT_TRUE(shutdown_sending(socket));
  EXPECT_EQ(read_until_close(socket).bytes, refusal("500 Could Not Save"));
  EXPECT_TRUE(all_connections_ended());
  EXPECT_TRUE(names_in(received_folder()).empty());
  EXPECT_TRUE(shared_->received().empty());
}

TEST_F(Upload, LimitIsTheServersOwn) {
  ServerLimits limits = fast_limits();
  limits.upload_limit = 10;
  // The server is started again with the small limit, which includes its last byte: ten bytes are
  // saved, eleven refused.
  start(limits);
  EXPECT_EQ(upload("name=ten", "0123456789"), saved("ten"));
  EXPECT_EQ(upload("name=eleven", "0123456789a"), refusal("413 Content Too Large"));
}

TEST_F(Upload, InterimAnswerComesBeforeAnyBodyByteIsRead) {
  const Socket socket = connect();
  // The capital C is deliberate input: the value of Expect has to match in either case.
  ASSERT_TRUE(send_all(socket, "POST " + under("upload?name=later.txt") +
                                   " HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n"));
  // Nothing of the body has been sent: the server must answer now.
  EXPECT_EQ(read_exactly(socket, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(send_all(socket, "later"));
  EXPECT_EQ(read_until_close(socket).bytes, saved("later.txt"));
  EXPECT_EQ(read_file(received_folder() / "later.txt"), "later");

  // Without the header there is no interim answer.
  EXPECT_EQ(upload("name=plain.txt", "plain"), saved("plain.txt"));
}

TEST_F(Upload, PhoneLeavingHalfwayLeavesNothing) {
  {
    const Socket socket = connect();
    ASSERT_TRUE(send_all(socket, "POST " + under("upload?name=half.bin") +
                                     " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'h')));
    // The one name is the part file. Waiting for it makes sure the server has begun to save;
    // leaving earlier could pass without anything to clean up.
    ASSERT_TRUE(eventually([&] { return names_in(received_folder()).size() == 1; }));
    // Only the sending half is closed, so the answer to the cut-off upload can still be read.
    ASSERT_TRUE(shutdown_sending(socket));
    EXPECT_EQ(read_until_close(socket).bytes, refusal("500 Could Not Save"));
  }
  {
    // Gone without a word: the connection is reset.
    const Socket socket = connect();
    ASSERT_TRUE(send_all(socket, "POST " + under("upload?name=half.bin") +
                                     " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'h')));
    // The socket closes at the end of this block without reading an answer, so the only evidence
    // left to check is the folder and the received list.
    ASSERT_TRUE(eventually([&] { return names_in(received_folder()).size() == 1; }));
  }
  EXPECT_TRUE(all_connections_ended());
  EXPECT_TRUE(names_in(received_folder()).empty());
  EXPECT_TRUE(shared_->received().empty());
}

TEST_F(Upload, TwoUploadsOfOneNameAtOnceEndAsTwoFiles) {
  const std::string first(200000, '1');
  const std::string second(300000, '2');
  const std::string head = "POST " + under("upload?name=same.bin") + " HTTP/1.1\r\nContent-Length: ";
  const Socket one = connect();
  const Socket two = connect();
  // Only the first 1000 bytes go out now, which holds both uploads open until the rest is sent
  // below.
  ASSERT_TRUE(send_all(one, head + std::to_string(first.size()) + "\r\n\r\n" + first.substr(0, 1000)));
  ASSERT_TRUE(send_all(two, head + std::to_string(second.size()) + "\r\n\r\n" + second.substr(0, 1000)));
  // Both part files exist: the uploads really overlap.
  ASSERT_TRUE(eventually([&] { return names_in(received_folder()).size() == 2; }));
  // The second body goes out from its own thread, so neither upload has to finish before the other
  // moves on. The join comes before the answers are read and before the captured strings and
  // socket go away.
  std::thread finish_two([&] { EXPECT_TRUE(send_all(two, second.substr(1000))); });
  EXPECT_TRUE(send_all(one, first.substr(1000)));
  finish_two.join();
  // Either upload may finish first, so the two answers are searched together rather than each
  // being tied to one name.
  const std::string answers = read_until_close(one).bytes + read_until_close(two).bytes;
  EXPECT_NE(answers.find(R"({"name":"same.bin"})"), std::string::npos);
  EXPECT_NE(answers.find(R"({"name":"same (2).bin"})"), std::string::npos);

  const std::string saved_one = read_file(received_folder() / "same.bin");
  const std::string saved_two = read_file(received_folder() / "same (2).bin");
  // Whichever upload took the plain name, each file must hold one body whole, with no bytes of the
  // other.
  EXPECT_TRUE((saved_one == first && saved_two == second) || (saved_one == second && saved_two == first));
  EXPECT_EQ(names_in(received_folder()), (std::vector<std::string>{"same (2).bin", "same.bin"}));
}

// The same process id on every run (a PID namespace) gives the next run the
// names of part files an earlier one left behind.
TEST_F(Upload, ATakenPartFileNameIsSteppedOverAndNeverTouched) {
  // No upload has made the receive folder yet, and the foreign file must be there before the first
  // one starts.
  fs::create_directories(received_folder());
  const fs::path foreign = received_folder() / part_path_for_first_upload();
  write_file(foreign, "not ours");
  EXPECT_EQ(upload("name=x.txt", "data"), saved("x.txt"));
  EXPECT_EQ(read_file(foreign), "not ours");
  EXPECT_EQ(read_file(received_folder() / "x.txt"), "data");
  // Just the foreign file and the saved one remain: the upload's own part file, under whatever
  // name it took, is gone.
  EXPECT_EQ(names_in(received_folder()), (std::vector<std::string>{path_to_utf8(foreign.filename()), "x.txt"}));
  EXPECT_EQ(shared_->received().size(), 1U);
}

TEST_F(Upload, UnusableReceiveFolderGets500) {
  write_file(temp_ / "plain-file", "x");
  // A folder cannot be made below a plain file, whatever rights the test runs with, which taking
  // away write permission would not ensure.
  shared_->set_folder(temp_ / "plain-file" / "inside");
  EXPECT_EQ(upload("name=x.txt", "data"), refusal("500 Could Not Save"));
  EXPECT_TRUE(shared_->received().empty());
}

TEST_F(Upload, EndsInTheFolderCurrentWhenSavingBegan) {
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, "POST " + under("upload?name=stay.txt") + " HTTP/1.1\r\nContent-Length: 8\r\n\r\nstay"));
  // The folder may change only after the part file stands in the old one; otherwise the upload
  // could begin in the new folder and the test would prove nothing.
  ASSERT_TRUE(eventually([&] { return names_in(received_folder()).size() == 1; }));
  shared_->set_folder(temp_ / "elsewhere");
  ASSERT_TRUE(send_all(socket, "here"));
  EXPECT_EQ(read_until_close(socket).bytes, saved("stay.txt"));
  EXPECT_EQ(read_file(received_folder() / "stay.txt"), "stayhere");
  // The new folder is not even created, since no upload has begun since the change.
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere"));
}

// What the phone sends reaches the desktop notices with its address: each
// saved file by its path below the receive folder, a text by its first line;
// a refused upload adds nothing, and no upload is left counted as running.
TEST_F(Upload, ArrivalsReachTheNotices) {
  EXPECT_EQ(upload("name=a.jpg&folder=Holiday", "1"), saved("Holiday/a.jpg"));
  EXPECT_EQ(upload("name=b.jpg&folder=Holiday%2FDay%202", "2"), saved("Holiday/Day 2/b.jpg"));
  EXPECT_EQ(upload("name=c.jpg&folder=..", "3"), refusal("400 Bad Request"));
  const std::string text = "Meet at 6\nbring the keys";
  EXPECT_EQ(exchange("POST " + under("text") + " HTTP/1.1\r\nContent-Length: " + std::to_string(text.size()) +
                     "\r\n\r\n" + text),
            expected_response("200 OK", "application/json", "{\"id\":1}"));
  // The notices are taken only after the connections have ended, so an upload still being wound up
  // cannot count as running.
  ASSERT_TRUE(all_connections_ended());

  // Asking as of one quiet period from now makes the notices due at once, without the test having
  // to sleep.
  const DueNotices due = shared_->arrivals.take_due(NoticeClock::now() + arrival_quiet_period);
  ASSERT_EQ(due.notices.size(), 2u);
  // Files are grouped by the top folder: "Holiday/a.jpg" and "Holiday/Day 2/b.jpg" make one notice
  // of two files, and the refused c.jpg is not counted.
  EXPECT_EQ(due.notices[0].title, "Holiday (2 files) from 127.0.0.1");
  EXPECT_EQ(due.notices[1].title, "Text from 127.0.0.1");
  EXPECT_EQ(due.notices[1].body, "Meet at 6");
  // Nothing is held back for later, which would be the case if an upload were still counted as
  // running.
  EXPECT_FALSE(due.waiting);
}

}  // namespace
}  // namespace sorvik::testing

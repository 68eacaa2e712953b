// Uploads sent in pieces: the protocol's answers, resuming after a broken or
// half-open connection, the bounds of the kept uploads, "New code", closing,
// and plain uploads untouched beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "platform/path_encoding.hpp"
#include "server/routes.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view key_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view key_b = "0123456789abcdef0123456789abcdef";
constexpr std::string_view key_c = "cccccccccccccccccccccccccccccccc";
// Part files have the process id and a counter in their names; the tables
// below call each of them by this one name.
constexpr std::string_view part_name = "(part)";

// Saved names hold no quote, backslash or control character: quoting one is adding the quotes.

std::string saved(std::string_view name) {
  return expected_response("200 OK", "application/json", "{\"name\":\"" + std::string(name) + "\"}");
}

std::string counted(std::string_view status, std::uint64_t received) {
  return expected_response(status, "application/json", "{\"received\":" + std::to_string(received) + "}");
}

std::string piece_query(std::string_view name, std::string_view key, std::uint64_t size, std::uint64_t offset) {
  return "name=" + std::string(name) + "&key=" + std::string(key) + "&size=" + std::to_string(size) +
         "&offset=" + std::to_string(offset);
}

// Every name in the folder with its content; part files under one name.
std::multimap<std::string, std::string> folder_content(const fs::path& folder) {
  std::multimap<std::string, std::string> content;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    std::string name = path_to_utf8(entry.path().filename());
    if (name.starts_with(".sorvik-") && name.ends_with(".part")) name = part_name;
    content.emplace(std::move(name), read_file(entry.path()));
  }
  return content;
}

class ResumableUpload : public ServerFixture {
 protected:
  std::string post(std::string_view query, std::string_view body) const { return upload(query, body); }

  std::string count_of(std::string_view key) const { return get(under("upload?key=" + std::string(key))); }

  // Sends a piece's head and `sent` of its bytes and leaves the connection open.
  Socket start_piece(std::string_view query, std::uint64_t length, std::string_view sent) const {
    Socket socket = connect();
    EXPECT_TRUE(send_all(socket, "POST " + under("upload?" + std::string(query)) + " HTTP/1.1\r\nContent-Length: " +
                                     std::to_string(length) + "\r\n\r\n" + std::string(sent)));
    return socket;
  }

  // Waits until a part file holds exactly `content`. Asking the server for
  // the count instead would end the connection still sending.
  bool part_holds(std::string_view content) const {
    return eventually([&] {
      const auto files = folder_content(received_folder());
      return std::ranges::any_of(files,
                                 [&](const auto& file) { return file.first == part_name && file.second == content; });
    });
  }

  std::vector<std::string> received_names() const {
    std::vector<std::string> names;
    for (const ReceivedFile& file : shared_->received()) names.push_back(file.name + ":" + std::to_string(file.size));
    return names;
  }
};

// One request of a protocol case: a POST with the query and body, or, with
// no body, a GET of the key's count.
struct Step {
  std::string query;
  std::optional<std::string> body;
  std::string answer;
};

Step send(std::string query, std::string body, std::string answer) {
  return {std::move(query), std::move(body), std::move(answer)};
}

Step ask(std::string_view key, std::uint64_t count) {
  return {std::string(key), std::nullopt, counted("200 OK", count)};
}

struct ProtocolCase {
  std::string title;
  std::vector<Step> steps;
  std::multimap<std::string, std::string> folder;  // what the receive folder holds afterwards
  std::vector<std::string> received;               // "name:size", newest first
};

std::vector<ProtocolCase> protocol_cases() {
  const std::string bad = refusal("400 Bad Request");
  return {
      {"one piece is a whole upload",
       {send(piece_query("a.txt", key_a, 5, 0), "hello", saved("a.txt")), ask(key_a, 5)},
       {{"a.txt", "hello"}},
       {"a.txt:5"}},
      {"pieces are appended and counted, the last one saves",
       {send(piece_query("a.txt", key_a, 10, 0), "abcd", counted("200 OK", 4)), ask(key_a, 4),
        send(piece_query("a.txt", key_a, 10, 4), "efgh", counted("200 OK", 8)),
        send(piece_query("a.txt", key_a, 10, 8), "ij", saved("a.txt")), ask(key_a, 10)},
       {{"a.txt", "abcdefghij"}},
       {"a.txt:10"}},
      // The phone may lose the answer to its last piece and try again.
      {"a finished key counts as complete and is never saved twice",
       {send(piece_query("a.txt", key_a, 4, 0), "ab", counted("200 OK", 2)),
        send(piece_query("a.txt", key_a, 4, 2), "cd", saved("a.txt")), ask(key_a, 4),
        send(piece_query("a.txt", key_a, 4, 0), "abcd", counted("409 Conflict", 4)),
        send(piece_query("a.txt", key_a, 4, 2), "cd", counted("409 Conflict", 4)),
        send(piece_query("a.txt", key_a, 6, 0), "abcdef", bad), ask(key_a, 4)},
       {{"a.txt", "abcd"}},
       {"a.txt:4"}},
      {"a finished empty file is not saved twice",
       {send(piece_query("empty", key_a, 0, 0), "", saved("empty")),
        send(piece_query("empty", key_a, 0, 0), "", counted("409 Conflict", 0))},
       {{"empty", ""}},
       {"empty:0"}},
      {"an empty file is one empty piece",
       {send(piece_query("empty", key_a, 0, 0), "", saved("empty"))},
       {{"empty", ""}},
       {"empty:0"}},
      {"the name comes from the first piece",
       {send(piece_query("first.txt", key_a, 4, 0), "ab", counted("200 OK", 2)),
        send(piece_query("second.txt", key_a, 4, 2), "cd", saved("first.txt"))},
       {{"first.txt", "abcd"}},
       {"first.txt:4"}},
      {"a wrong offset is refused with the count and changes nothing",
       {send(piece_query("a.txt", key_a, 10, 0), "abcd", counted("200 OK", 4)),
        send(piece_query("a.txt", key_a, 10, 2), "cdef", counted("409 Conflict", 4)),
        send(piece_query("a.txt", key_a, 10, 6), "ghij", counted("409 Conflict", 4)),
        send(piece_query("a.txt", key_a, 10, 0), "abcd", counted("409 Conflict", 4)), ask(key_a, 4)},
       {{std::string(part_name), "abcd"}},
       {}},
      {"an unknown key past offset 0 is refused with 0 and creates nothing",
       {send(piece_query("a.txt", key_a, 10, 4), "efgh", counted("409 Conflict", 0)), ask(key_a, 0)},
       {},
       {}},
      {"an unknown key's count is 0", {ask(key_a, 0), ask(key_b, 0)}, {}, {}},
      {"malformed or inconsistent parameters are refused before the disk",
       {send("name=a&key=aaaa&size=4&offset=0", "abcd", bad),
        send("name=a&key=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&size=4&offset=0", "abcd", bad),
        send("name=a&key=gggggggggggggggggggggggggggggggg&size=4&offset=0", "abcd", bad),
        send("name=a&key=" + std::string(key_a) + "0&size=4&offset=0", "abcd", bad),
        send("name=a&key=" + std::string(key_a) + "&offset=0", "abcd", bad),
        send("name=a&key=" + std::string(key_a) + "&size=4", "abcd", bad), send("name=a&size=4&offset=0", "abcd", bad),
        send("name=a&key=" + std::string(key_a) + "&size=four&offset=0", "abcd", bad),
        send("name=a&key=" + std::string(key_a) + "&size=4&offset=-1", "abcd", bad),
        send(piece_query("a", key_a, 4, 5), "a", bad), send(piece_query("a", key_a, 4, 0), "abcde", bad),
        send(piece_query("a", key_a, 4, 2), "abc", bad), send(piece_query("a", key_a, 4, 0), "", bad),
        send(piece_query("a", key_a, 4, 4), "", bad), ask(key_a, 0)},
       {},
       {}},
      {"a kept key sent with another size is refused",
       {send(piece_query("a.txt", key_a, 10, 0), "abcd", counted("200 OK", 4)),
        send(piece_query("a.txt", key_a, 12, 4), "efgh", bad), ask(key_a, 4)},
       {{std::string(part_name), "abcd"}},
       {}},
      {"a size beyond the upload limit is too large",
       {send(piece_query("a", key_a, 10'737'418'241, 0), "abcd", refusal("413 Content Too Large"))},
       {},
       {}},
      {"two keys keep two uploads apart",
       {send(piece_query("a.txt", key_a, 4, 0), "aa", counted("200 OK", 2)),
        send(piece_query("b.txt", key_b, 6, 0), "bbb", counted("200 OK", 3)),
        send(piece_query("b.txt", key_b, 6, 3), "BBB", saved("b.txt")),
        send(piece_query("a.txt", key_a, 4, 2), "AA", saved("a.txt"))},
       {{"a.txt", "aaAA"}, {"b.txt", "bbbBBB"}},
       {"a.txt:4", "b.txt:6"}},
      {"a taken name is numbered as for a whole upload",
       {send("name=a.txt", "plain", saved("a.txt")),
        send(piece_query("a.txt", key_a, 5, 0), "piece", saved("a (2).txt"))},
       {{"a.txt", "plain"}, {"a (2).txt", "piece"}},
       {"a (2).txt:5", "a.txt:5"}},
      {"a plain upload beside a paused one is as before",
       {send(piece_query("a.txt", key_a, 4, 0), "ab", counted("200 OK", 2)),
        send("name=plain.txt", "plain", saved("plain.txt")), ask(key_a, 2)},
       {{std::string(part_name), "ab"}, {"plain.txt", "plain"}},
       {"plain.txt:5"}},
  };
}

TEST_F(ResumableUpload, AnswersEveryProtocolCase) {
  for (const ProtocolCase& item : protocol_cases()) {
    SCOPED_TRACE(item.title);
    start(fast_limits());
    for (const Step& step : item.steps) {
      SCOPED_TRACE(step.query);
      if (step.body) {
        EXPECT_EQ(post(step.query, *step.body), step.answer);
      } else {
        EXPECT_EQ(count_of(step.query), step.answer);
      }
    }
    EXPECT_EQ(folder_content(received_folder()), item.folder);
    EXPECT_EQ(received_names(), item.received);
    // Kept uploads hold their part files open, which some systems do not
    // delete: stopping the server drops them first.
    server_->stop();
    fs::remove_all(received_folder());
  }
}

TEST_F(ResumableUpload, NeedsALengthAndAWellFormedKeyToCount) {
  EXPECT_EQ(exchange("POST " + under("upload?" + piece_query("a", key_a, 4, 0)) + " HTTP/1.1\r\n\r\n"),
            refusal("411 Length Required"));
  EXPECT_EQ(get(under("upload?key=xyz")), refusal("400 Bad Request"));
  EXPECT_EQ(get(under("upload?key=")), refusal("400 Bad Request"));
  // Without a key it is not a question at all.
  EXPECT_EQ(get(under("upload")), refusal("404 Not Found"));
  // Under any other code the key is never looked at.
  EXPECT_EQ(get("/fedcba9876543210fedcba9876543210/upload?key=" + std::string(key_a)), refusal("404 Not Found"));
}

TEST_F(ResumableUpload, APieceMayAskForTheInterimAnswer) {
  const Socket socket = connect();
  ASSERT_TRUE(send_all(socket, "POST " + under("upload?" + piece_query("a.txt", key_a, 4, 0)) +
                                   " HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(read_exactly(socket, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(send_all(socket, "abcd"));
  EXPECT_EQ(read_until_close(socket).bytes, saved("a.txt"));
}

TEST_F(ResumableUpload, ABrokenBodyKeepsItsBytesAndResumes) {
  {
    // The phone ends its side halfway: the answer is the count.
    const Socket socket = start_piece(piece_query("movie.mp4", key_a, 20, 0), 12, "0123456");
    ASSERT_TRUE(part_holds("0123456"));
    ASSERT_TRUE(shutdown_sending(socket));
    EXPECT_EQ(read_until_close(socket).bytes, counted("409 Conflict", 7));
  }
  EXPECT_EQ(folder_content(received_folder()),
            (std::multimap<std::string, std::string>{{std::string(part_name), "0123456"}}));
  EXPECT_TRUE(shared_->received().empty());
  {
    // Closed without reading an answer: the bytes that arrived still count.
    const Socket socket = start_piece(piece_query("movie.mp4", key_a, 20, 7), 13, "789ab");
    ASSERT_TRUE(part_holds("0123456789ab"));
  }
  ASSERT_TRUE(eventually([&] { return count_of(key_a) == counted("200 OK", 12); }));
  EXPECT_EQ(post(piece_query("movie.mp4", key_a, 20, 12), "cdefghij"), saved("movie.mp4"));
  EXPECT_EQ(folder_content(received_folder()),
            (std::multimap<std::string, std::string>{{"movie.mp4", "0123456789abcdefghij"}}));
  EXPECT_EQ(received_names(), std::vector<std::string>{"movie.mp4:20"});
  EXPECT_TRUE(all_connections_ended());
}

TEST_F(ResumableUpload, ANewRequestEndsAHalfOpenOlderConnectionAtOnce) {
  // The time-out is long on purpose: only ending the older connection lets
  // the answers below come within the clients' five-second waits.
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 60s;
  start(limits);
  for (const bool ask_first : {true, false}) {
    SCOPED_TRACE(ask_first ? "count asked first" : "piece sent at once");
    const std::string key(ask_first ? key_a : key_b);
    const Socket older = start_piece(piece_query("lost.bin", key, 10, 0), 10, "01234");
    // The older connection is never closed by the phone: its Wi-Fi is gone.
    ASSERT_TRUE(part_holds("01234"));
    if (ask_first) {
      EXPECT_EQ(count_of(key), counted("200 OK", 5));
    }
    EXPECT_EQ(post(piece_query("lost.bin", key, 10, 5), "56789"), saved(ask_first ? "lost.bin" : "lost (2).bin"));
    EXPECT_TRUE(read_until_close(older).closed);
  }
  EXPECT_EQ(received_names(), (std::vector<std::string>{"lost (2).bin:10", "lost.bin:10"}));
  EXPECT_EQ(read_file(received_folder() / "lost.bin"), "0123456789");
}

// The page sends the next piece of a file as soon as the one before is on
// its way, on a connection of its own: the second starts where the first
// ends while the first still arrives, and counts only once the first is in.
TEST_F(ResumableUpload, APieceMayFollowOneStillArriving) {
  const std::string content = "0123456789";
  const std::string first_sent = "012";
  const struct {
    const char* what;
    std::string_view key;
    std::string_view first_rest;   // of "345"; less means the first breaks off
    std::string_view second_sent;  // of "6789"; less means the second breaks off
    std::string first_answer;
    std::string second_answer;
    std::uint64_t resume_at;  // where the phone goes on from; the size when nothing is left
  } cases[] = {
      {"both whole: the second saves the file once the first is in", key_a, "345", "6789", counted("200 OK", 6),
       saved("f.bin"), 10},
      {"the first breaks off: the second is not counted", key_b, "", "6789", counted("409 Conflict", 3),
       counted("409 Conflict", 3), 3},
      {"the second breaks off: what came of it counts after the first", key_c, "345", "67", counted("200 OK", 6),
       counted("409 Conflict", 8), 8},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    const std::string key(item.key);
    const Socket first = start_piece(piece_query("f.bin", key, 10, 0), 6, first_sent);
    ASSERT_TRUE(part_holds(first_sent));
    const Socket second = start_piece(piece_query("f.bin", key, 10, 6), 4, item.second_sent);
    if (item.second_sent.size() < 4) {
      ASSERT_TRUE(shutdown_sending(second));
    }
    // Its bytes are on the disk, but it is answered only after the first.
    ASSERT_TRUE(part_holds(first_sent + std::string(3, '\0') + std::string(item.second_sent)));
    EXPECT_EQ(read_exactly(second, 1, 200ms), "");
    ASSERT_TRUE(send_all(first, item.first_rest));
    if (item.first_rest.size() < 3) {
      ASSERT_TRUE(shutdown_sending(first));
    }
    EXPECT_EQ(read_until_close(first).bytes, item.first_answer);
    EXPECT_EQ(read_until_close(second).bytes, item.second_answer);
    if (item.resume_at < content.size()) {
      EXPECT_EQ(post(piece_query("f.bin", key, 10, item.resume_at), content.substr(item.resume_at)), saved("f.bin"));
    }
    EXPECT_EQ(folder_content(received_folder()), (std::multimap<std::string, std::string>{{"f.bin", content}}));
    EXPECT_TRUE(all_connections_ended());
    fs::remove(received_folder() / "f.bin");
  }
}

TEST_F(ResumableUpload, AskingTheCountEndsBothPiecesInFlightAtOnce) {
  // The time-out is long on purpose: only ending both connections lets the
  // count come within the client's five-second wait.
  ServerLimits limits = fast_limits();
  limits.socket_timeout = 60s;
  start(limits);
  const Socket first = start_piece(piece_query("lost.bin", key_a, 10, 0), 6, "012");
  ASSERT_TRUE(part_holds("012"));
  const Socket second = start_piece(piece_query("lost.bin", key_a, 10, 6), 4, "67");
  ASSERT_TRUE(
      part_holds(std::string("012\0\0\0"
                             "67",
                             8)));
  // Neither connection is ever closed by the phone: its Wi-Fi is gone.
  EXPECT_EQ(count_of(key_a), counted("200 OK", 3));
  EXPECT_TRUE(read_until_close(first).closed);
  EXPECT_TRUE(read_until_close(second).closed);
  EXPECT_EQ(post(piece_query("lost.bin", key_a, 10, 3), "3456789"), saved("lost.bin"));
  EXPECT_EQ(folder_content(received_folder()), (std::multimap<std::string, std::string>{{"lost.bin", "0123456789"}}));
}

// Distinct keys: 0c…c0, 0c…c1, and on to 1c…c8 for 25.
std::vector<std::string> numbered_keys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t index = 0; index < count; ++index) {
    std::string key = std::string(31, 'c') + "0123456789abcdef"[index % 16];
    key[0] = "0123456789abcdef"[index / 16];
    keys.push_back(key);
  }
  return keys;
}

TEST_F(ResumableUpload, KeepsAtMost24DroppingTheIdleLongest) {
  constexpr std::size_t limit = 24;
  ASSERT_EQ(fast_limits().kept_upload_limit, limit);
  const std::vector<std::string> keys = numbered_keys(limit + 1);
  for (const std::string& key : keys) ASSERT_EQ(post(piece_query("f", key, 2, 0), "x"), counted("200 OK", 1));
  EXPECT_EQ(server_->kept_uploads(), limit);
  EXPECT_EQ(count_of(keys.front()), counted("200 OK", 0));
  for (std::size_t index = 1; index <= limit; ++index) EXPECT_EQ(count_of(keys[index]), counted("200 OK", 1));
  EXPECT_EQ(folder_content(received_folder()).count(std::string(part_name)), limit);
}

TEST_F(ResumableUpload, RemembersTheLast24FinishedKeys) {
  const std::vector<std::string> keys = numbered_keys(fast_limits().kept_upload_limit + 1);
  for (const std::string& key : keys) ASSERT_EQ(post(piece_query(key, key, 1, 0), "x"), saved(key));
  EXPECT_EQ(server_->kept_uploads(), 0U);
  EXPECT_EQ(count_of(keys.front()), counted("200 OK", 0));
  for (std::size_t index = 1; index < keys.size(); ++index) EXPECT_EQ(count_of(keys[index]), counted("200 OK", 1));
}

TEST_F(ResumableUpload, DropsUploadsIdleTooLong) {
  ServerLimits limits = fast_limits();
  limits.kept_upload_idle = 300ms;
  start(limits);
  EXPECT_EQ(post(piece_query("f", key_a, 4, 0), "ab"), counted("200 OK", 2));
  EXPECT_EQ(post(piece_query("g", key_b, 2, 0), "ab"), saved("g"));
  EXPECT_EQ(count_of(key_a), counted("200 OK", 2));
  EXPECT_EQ(count_of(key_b), counted("200 OK", 2));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count_of(key_a), counted("200 OK", 0));
  EXPECT_EQ(count_of(key_b), counted("200 OK", 0));
  EXPECT_EQ(folder_content(received_folder()), (std::multimap<std::string, std::string>{{"g", "ab"}}));
  EXPECT_EQ(post(piece_query("f", key_a, 4, 2), "cd"), counted("409 Conflict", 0));
}

TEST_F(ResumableUpload, NewCodeDropsPausedUploadsAndLetsAReceivingOneFinish) {
  EXPECT_EQ(post(piece_query("paused", key_a, 4, 0), "ab"), counted("200 OK", 2));
  const Socket finishing = start_piece(piece_query("finishing", key_b, 6, 0), 6, "abc");
  const Socket breaking = start_piece(piece_query("breaking", key_c, 6, 0), 6, "abc");
  ASSERT_TRUE(eventually([&] { return folder_content(received_folder()).count(std::string(part_name)) == 3; }));

  constexpr std::string_view new_code = "fedcba9876543210fedcba9876543210";
  shared_->replace_code(std::string(new_code));
  // The paused upload's part file goes at once.
  EXPECT_TRUE(eventually([&] { return folder_content(received_folder()).count(std::string(part_name)) == 2; }, 1s));

  ASSERT_TRUE(send_all(finishing, "def"));
  EXPECT_EQ(read_until_close(finishing).bytes, saved("finishing"));
  ASSERT_TRUE(shutdown_sending(breaking));
  (void)read_until_close(breaking);
  EXPECT_TRUE(all_connections_ended());
  EXPECT_EQ(folder_content(received_folder()), (std::multimap<std::string, std::string>{{"finishing", "abcdef"}}));
  EXPECT_EQ(received_names(), std::vector<std::string>{"finishing:6"});

  // Under the new code none of the keys is known.
  const std::string under_new = "/" + std::string(new_code) + "/upload?key=";
  for (const std::string_view key : {key_a, key_b, key_c}) {
    EXPECT_EQ(get(under_new + std::string(key)), counted("200 OK", 0));
  }
  EXPECT_EQ(upload(piece_query("paused", key_a, 4, 2), "cd"), refusal("404 Not Found"));
}

TEST_F(ResumableUpload, ClosingRemovesThePartFiles) {
  EXPECT_EQ(post(piece_query("a", key_a, 4, 0), "ab"), counted("200 OK", 2));
  EXPECT_EQ(post(piece_query("b", key_b, 4, 0), "ab"), counted("200 OK", 2));
  EXPECT_EQ(post("name=kept.txt", "kept"), saved("kept.txt"));
  server_->stop();
  EXPECT_EQ(folder_content(received_folder()), (std::multimap<std::string, std::string>{{"kept.txt", "kept"}}));
  EXPECT_EQ(server_->kept_uploads(), 0U);
}

TEST_F(ResumableUpload, TwoFilesUploadInPiecesAtTheSameTime) {
  constexpr std::size_t piece = 100'000;
  constexpr std::size_t pieces = 4;
  std::string first;
  std::string second;
  for (std::size_t index = 0; index < piece * pieces; ++index) {
    first.push_back(static_cast<char>('a' + index % 23));
    second.push_back(static_cast<char>('A' + index % 19));
  }
  for (std::size_t index = 0; index < pieces; ++index) {
    const bool last = index + 1 == pieces;
    const std::size_t offset = index * piece;
    // Each piece's first half goes to both connections before either ends.
    const Socket one = start_piece(piece_query("one.bin", key_a, first.size(), offset), piece,
                                   std::string_view(first).substr(offset, piece / 2));
    const Socket two = start_piece(piece_query("two.bin", key_b, second.size(), offset), piece,
                                   std::string_view(second).substr(offset, piece / 2));
    ASSERT_TRUE(send_all(two, std::string_view(second).substr(offset + piece / 2, piece / 2)));
    ASSERT_TRUE(send_all(one, std::string_view(first).substr(offset + piece / 2, piece / 2)));
    EXPECT_EQ(read_until_close(one).bytes, last ? saved("one.bin") : counted("200 OK", offset + piece));
    EXPECT_EQ(read_until_close(two).bytes, last ? saved("two.bin") : counted("200 OK", offset + piece));
  }
  EXPECT_EQ(read_file(received_folder() / "one.bin"), first);
  EXPECT_EQ(read_file(received_folder() / "two.bin"), second);
  EXPECT_EQ(folder_content(received_folder()).size(), 2U);
}

}  // namespace
}  // namespace sorvik::testing

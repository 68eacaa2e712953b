// The test tool's interface, which browser tests and benchmarks rely on:
// the link line first, then one answer line per command, exit 0 at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "server/parsing.hpp"
#include "server_fixture.hpp"

// Passed to posix_spawn, so the child gets the environment of the test process.
extern char** environ;

namespace sorvik::testing {
namespace {

// The port and the code of a link line "http://127.0.0.1:PORT/CODE/"; none
// when the line has another form.
struct LinkLine {
  std::uint16_t port = 0;
  std::string code;
};

// The first slash after the host divides port from code. A longer path fails too: its further
// slash would land in the code, which must be exactly 32 lower-case hex digits.
std::optional<LinkLine> parse_link(std::string_view line) {
  constexpr std::string_view start = "http://127.0.0.1:";
  if (!line.starts_with(start) || !line.ends_with("/")) return std::nullopt;
  line.remove_prefix(start.size());
  line.remove_suffix(1);
  const std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto port = parse_unsigned_decimal(line.substr(0, slash));
  const std::string_view code = line.substr(slash + 1);
  // The empty check must come first, since the later terms read the value.
  if (!port || *port == 0 || *port > 65535 || code.size() != 32) return std::nullopt;
  if (code.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return LinkLine{static_cast<std::uint16_t>(*port), std::string(code)};
}

// The harness as a child process with its standard input and output piped.
class Harness {
 public:
  // Starts the child at once; the link line is left unread, so a test must call read_line once
  // before its first command.
  explicit Harness(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see the end of that input. The copies made by dup2 lose
    // the flag, so descriptors 0 and 1 stay open in the child.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // The program name goes in before any pointer is taken: inserting later could move the strings
    // and leave argv dangling.
    arguments.insert(arguments.begin(), SORVIK_HARNESS);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, SORVIK_HARNESS, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // With the child's ends closed in this process, reading its output comes to an end when the
    // child dies instead of blocking for ever.
    to_harness_ = ::fdopen(input[1], "w");
    from_harness_ = ::fdopen(output[0], "r");
  }
  // After a successful finish() the first two steps are skipped. Otherwise, as when an ASSERT
  // leaves the test early, a child still running is killed and then waited for, so that no process
  // outlives the test.
  ~Harness() {
    if (to_harness_) std::fclose(to_harness_);
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == 0) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    std::fclose(from_harness_);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  std::string read_line() {
    char buffer[65536];
    // A dead child gives "<end>", which fails the caller's comparison with a readable message.
    if (!std::fgets(buffer, sizeof buffer, from_harness_)) return "<end>";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  // Without the flush the command could stay in the stdio buffer while both processes wait for
  // each other. Reading exactly one line keeps answers paired with commands.
  std::string command(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_harness_);
    std::fflush(to_harness_);
    return read_line();
  }

  // Ends its input and returns its exit status (-1 when it did not exit within 5 s).
  int finish() {
    std::fclose(to_harness_);
    to_harness_ = nullptr;
    int status = 0;
    // On a time-out pid_ stays set, so the destructor still kills the child. After success it
    // becomes -1, as the child has been reaped and its number may be reused.
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_harness_ = nullptr;
  std::FILE* from_harness_ = nullptr;
};

TEST(Harness, SpeaksItsLineProtocol) {
  TempFolder temp;
  write_file(temp / "first.txt", "one");
  write_file(temp / "second.txt", "two!");
  Harness harness({"--folder", (temp / "in").string(), "--offer", (temp / "first.txt").string()});

  const std::string link = harness.read_line();
  const std::optional<LinkLine> parsed = parse_link(link);
  ASSERT_TRUE(parsed) << link;
  const std::uint16_t port = parsed->port;
  const std::string code = parsed->code;

  EXPECT_EQ(harness.command("offer " + (temp / "second.txt").string()), "true");
  EXPECT_EQ(harness.command("offer " + temp.path().string()), "false");
  // The file given on the command line has id 1, so only second.txt with id 2 is left for the
  // status and the phone's list.
  EXPECT_EQ(harness.command("remove 1"), "ok");
  const std::string status = harness.command("status");
  // False before the phone's first request; the same check gives true after the list has been
  // fetched.
  EXPECT_NE(status.find(R"("connected":false)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("offered":[{"id":2,"name":"second.txt","size":4}])"), std::string::npos) << status;

  // The server behind it is the real one.
  Result<Socket> socket = connect_tcp(loopback, port);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(send_all(*socket, "GET /" + code + "/list HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_until_close(*socket).bytes,
            expected_response("200 OK", "application/json", R"({"files":[{"id":2,"name":"second.txt","size":4}]})"));
  EXPECT_NE(harness.command("status").find(R"("connected":true)"), std::string::npos);

  const std::string renewed = harness.command("new_code");
  const std::optional<LinkLine> renewed_link = parse_link(renewed);
  ASSERT_TRUE(renewed_link) << renewed;
  EXPECT_EQ(renewed_link->port, port);
  EXPECT_NE(renewed_link->code, code);

  EXPECT_EQ(harness.command("folder " + (temp / "other").string()), "ok");
  EXPECT_NE(harness.command("status").find(R"("folder":")" + (temp / "other").string() + "\""), std::string::npos);

  // An upload sent in pieces keeps its part file until the end of input,
  // which stands for closing the window.
  Result<Socket> piece = connect_tcp(loopback, port);
  ASSERT_TRUE(piece);
  // Two of four announced bytes leave the upload unfinished, so a part file must remain.
  ASSERT_TRUE(send_all(*piece, "POST /" + renewed_link->code + "/upload?name=a&key=" + std::string(32, 'a') +
                                   "&size=4&offset=0 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"));
  EXPECT_EQ(read_until_close(*piece).bytes, expected_response("200 OK", "application/json", R"({"received":2})"));
  // Checked before finish(), so that the empty folder afterwards proves a deletion and not merely
  // that nothing was written.
  EXPECT_FALSE(std::filesystem::is_empty(temp / "other"));
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(temp / "other"));
}

}  // namespace
}  // namespace sorvik::testing

// The test tool's interface, which browser tests and benchmarks rely on:
// the link line first, then one answer line per command, exit 0 at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "server_fixture.hpp"

extern char** environ;

namespace sorvik::testing {
namespace {

// The harness as a child process with its standard input and output piped.
class Harness {
 public:
  explicit Harness(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    arguments.insert(arguments.begin(), SORVIK_HARNESS);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, SORVIK_HARNESS, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    to_harness_ = ::fdopen(input[1], "w");
    from_harness_ = ::fdopen(output[0], "r");
  }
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
    if (!std::fgets(buffer, sizeof buffer, from_harness_)) return "<end>";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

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

  const std::regex link_pattern(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/)");
  std::smatch match;
  const std::string link = harness.read_line();
  ASSERT_TRUE(std::regex_match(link, match, link_pattern)) << link;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  const std::string code = match[2];

  EXPECT_EQ(harness.command("offer " + (temp / "second.txt").string()), "true");
  EXPECT_EQ(harness.command("offer " + temp.path().string()), "false");
  EXPECT_EQ(harness.command("remove 1"), "ok");
  const std::string status = harness.command("status");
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
  ASSERT_TRUE(std::regex_match(renewed, match, link_pattern)) << renewed;
  EXPECT_EQ(std::stoi(match[1]), port);
  EXPECT_NE(match[2], code);

  EXPECT_EQ(harness.command("folder " + (temp / "other").string()), "ok");
  EXPECT_NE(harness.command("status").find(R"("folder":")" + (temp / "other").string() + "\""), std::string::npos);
  EXPECT_EQ(harness.finish(), 0);
}

}  // namespace
}  // namespace sorvik::testing

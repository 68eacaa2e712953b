/*
 * Checks the text of an error record, and what a fatal error does to the process or thread that
 * raises it. Since a fatal error can end the whole process, the tests that raise one do it in a
 * forked child. The parent then judges the child by its exit status and by the log left in the
 * temporary folder. That folder belongs to the test in the parent, so the log outlives the child.
 */
#include "app/error_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/fatal_error.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

using testing::TempFolder;

// Runs `body` in a child process whose temporary folder is `temp_folder`,
// with the error log installed as main would; returns the exit status.
template <typename Body>
int run_child(const std::filesystem::path& temp_folder, Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TMPDIR", temp_folder.c_str(), 1);
    // TMPDIR is set before this, in the child alone, so the parent's environment stays as it was.
    install_error_log_hook();
    // A body that returns ends in _Exit(0), so the child never runs on into the parent's remaining
    // tests.
    body();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by a signal becomes 128 plus its number: SIGABRT, 6 on Linux, gives 134.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string log_text(const TempFolder& temp) {
  const auto text = read_whole_file(temp / "sorvik-error.log");
  // A log that cannot be read counts as empty text, which the checks on its content then report.
  return text ? *text : "";
}

TEST(ErrorLog, RecordFormat) {
  const std::source_location where = std::source_location::current();
  const std::string location =
      std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
  EXPECT_EQ(error_log_record(where, "boom"), "Sorvik stopped on a fatal error at " + location + ":\nboom\n");
  EXPECT_EQ(error_log_record(where, std::nullopt), "Sorvik stopped on a fatal error at " + location + "\n");
}

TEST(ErrorLog, FatalErrorOnTheMainThreadEndsTheProcessAfterTheRecord) {
  TempFolder temp;
  const int status = run_child(temp.path(), [] { fatal_error("Failed to setup app: test"); });
  // Only non-zero is asked for, so an exit code and a signal both pass.
  EXPECT_NE(status, 0);
  const std::string text = log_text(temp);
  EXPECT_EQ(text.rfind("Sorvik stopped on a fatal error at ", 0), 0u) << text;
  EXPECT_NE(text.find("error_log_test.cpp:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(":\nFailed to setup app: test\n")) << text;

  // A second fatal error appends its record after the first.
  EXPECT_NE(run_child(temp.path(), [] { fatal_error("second"); }), 0);
  const std::string both = log_text(temp);
  EXPECT_EQ(both.substr(0, text.size()), text);
  EXPECT_TRUE(both.ends_with(":\nsecond\n"));
}

TEST(ErrorLog, FatalErrorOnAnotherThreadEndsOnlyThatThread) {
  TempFolder temp;
  const int status = run_child(temp.path(), [] {
    std::thread([] { run_thread([] { fatal_error("listener ended"); }); }).join();
    std::thread([] { run_thread([] { throw 42; }); }).join();
    std::_Exit(7);  // the process went on after both threads ended
  });
  EXPECT_EQ(status, 7);
  const std::string text = log_text(temp);
  EXPECT_NE(text.find(":\nlistener ended\n"), std::string::npos) << text;
  // The exception carried no text: a one-line record without a trailing colon.
  const std::size_t second = text.find("\n", text.find("listener ended")) + 1;
  // What follows the first record's last newline is the second thread's record alone.
  const std::string last = text.substr(second);
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
  EXPECT_FALSE(last.ends_with(":\n")) << last;
}

TEST(ErrorLog, UnreachableFolderLosesOnlyTheRecord) {
  TempFolder temp;
  const int status = run_child(temp / "missing", [] {
    std::thread([] { run_thread([] { fatal_error("lost"); }); }).join();
    std::_Exit(7);
  });
  EXPECT_EQ(status, 7);
  // The log must not create the folder it was pointed at.
  EXPECT_FALSE(std::filesystem::exists(temp / "missing"));
}

}  // namespace
}  // namespace sorvik

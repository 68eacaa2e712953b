// A local user who can write to the receive folder swaps one of its folders
// with a link to a folder outside, over and over, while the phone sends
// files into it: no file may land outside the receive folder.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server_fixture.hpp"
#include "support/links.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

// Enough uploads that, with the checked path resolved again for the move,
// dozens of them landed outside; bounded in time on a loaded machine.
constexpr int upload_count = 3000;
constexpr auto race_time_limit = 120s;

std::size_t files_in(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) ++count;
  return count;
}

class RacingSwapper {
 public:
  // Exchanges the two names until stopped (or for at most the race's time).
  RacingSwapper(fs::path first, fs::path second)
      : first_(std::move(first)), second_(std::move(second)), thread_([this] { run(); }) {}
  ~RacingSwapper() { stop(); }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    const auto until = std::chrono::steady_clock::now() + race_time_limit;
    while (running_ && std::chrono::steady_clock::now() < until) {
      if (::renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  }

  fs::path first_;
  fs::path second_;
  std::atomic<bool> running_{true};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

class UploadFolderRace : public ServerFixture {};

TEST_F(UploadFolderRace, AFolderSwappedForALinkNeverLeadsAFileOutside) {
  const fs::path outside = temp_ / "outside";
  const fs::path real = received_folder() / "a";
  const fs::path link = received_folder() / "a_sym";
  fs::create_directories(outside);
  fs::create_directories(real);
  ASSERT_TRUE(make_symbolic_link(outside, link, true));

  int saved = 0;
  int refused = 0;
  int sent = 0;
  {
    RacingSwapper swapper(real, link);
    const auto until = std::chrono::steady_clock::now() + race_time_limit;
    for (; sent < upload_count && std::chrono::steady_clock::now() < until; ++sent) {
      const std::string name = "f" + std::to_string(sent) + ".txt";
      const std::string answer = upload("folder=a&name=" + name, "content");
      if (answer == expected_response("200 OK", "application/json", "{\"name\":\"a/" + name + "\"}")) {
        ++saved;
      } else {
        // The link stood in the folder's place when it was checked.
        EXPECT_EQ(answer, refusal("500 Could Not Save"));
        ++refused;
      }
    }
    swapper.stop();
    std::printf("%d uploads, %d saved, %d refused, %ld swaps\n", sent, saved, refused, swapper.swaps());
    ASSERT_GT(swapper.swaps(), 0);
  }

  EXPECT_EQ(files_in(outside), 0U);
  // Every file answered as saved is in the real folder, under whichever of
  // the two names it has now.
  const fs::path folder = fs::is_symlink(real) ? link : real;
  EXPECT_EQ(files_in(folder), static_cast<std::size_t>(saved));
  EXPECT_EQ(shared_->received().size(), static_cast<std::size_t>(saved));
  EXPECT_TRUE(all_connections_ended());
}

}  // namespace
}  // namespace sorvik::testing

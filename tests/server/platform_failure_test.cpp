// The server when the platform lets it down: the disk cannot confirm an
// upload, or the system refuses a connection's thread. The flush and thread
// calls are the test backends of platform_seams.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform_seams.hpp"
#include "server_fixture.hpp"

namespace sorvik::testing {
namespace {

namespace fs = std::filesystem;

class PlatformFailureTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const std::lock_guard guard(flush_seam().lock);
    flush_seam().calls.clear();
    flush_seam().data_error = 0;
    flush_seam().folder_error = 0;
  }

  static std::vector<std::string> flush_calls() {
    const std::lock_guard guard(flush_seam().lock);
    return flush_seam().calls;
  }

  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(received_folder())) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(PlatformFailureTest, SavedMeansFlushedBeforeTheMoveAndTheNameFlushedAfterIt) {
  constexpr std::size_t mebibyte = 1 << 20;
  const std::string body(16 * mebibyte + 5, 'x');
  EXPECT_EQ(upload("name=big.bin", body), expected_response("200 OK", "application/json", "{\"name\":\"big.bin\"}"));

  // Write-back follows the copy range by range; the data flush sees the part
  // file still under its own name; the folder flush sees only the final name.
  const std::string part = ".sorvik-" + std::to_string(::getpid()) + "-1.part";
  EXPECT_EQ(flush_calls(), (std::vector<std::string>{"write-back 0 8388608", "write-back 8388608 8388608",
                                                     "data " + part, "folder big.bin"}));
  EXPECT_EQ(read_file(received_folder() / "big.bin"), body);
  ASSERT_EQ(shared_->received().size(), 1u);
  EXPECT_EQ(shared_->received().front().name, "big.bin");
}

struct FlushFailure {
  const char* name;
  int data_error;
  int folder_error;
  std::size_t calls;  // flush calls made before the failure ended the upload
};

class FailedFlushTest : public PlatformFailureTest, public ::testing::WithParamInterface<FlushFailure> {};

TEST_P(FailedFlushTest, IsAFailureToSave) {
  {
    const std::lock_guard guard(flush_seam().lock);
    flush_seam().data_error = GetParam().data_error;
    flush_seam().folder_error = GetParam().folder_error;
  }
  EXPECT_EQ(upload("name=photo.jpg", "picture"), refusal("500 Could Not Save"));
  EXPECT_EQ(flush_calls().size(), GetParam().calls);
  // Neither the part file nor a file under the final name is left, and the
  // window lists nothing.
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_TRUE(shared_->received().empty());

  // The next upload of the same name, once the disk answers, gets the name itself.
  {
    const std::lock_guard guard(flush_seam().lock);
    flush_seam().data_error = 0;
    flush_seam().folder_error = 0;
  }
  EXPECT_EQ(upload("name=photo.jpg", "picture"),
            expected_response("200 OK", "application/json", "{\"name\":\"photo.jpg\"}"));
}

INSTANTIATE_TEST_SUITE_P(Flushes, FailedFlushTest,
                         ::testing::Values(FlushFailure{"Data", EIO, 0, 1}, FlushFailure{"Folder", 0, EIO, 2},
                                           FlushFailure{"DataOutOfSpace", ENOSPC, 0, 1}),
                         [](const auto& flush_case) { return std::string(flush_case.param.name); });

TEST_F(PlatformFailureTest, RefusedThreadClosesOneConnectionAndTheListenerGoesOn) {
  refuse_thread_starts(1);
  const Socket refused = connect();
  ASSERT_TRUE(send_all(refused, "GET " + under("list") + " HTTP/1.1\r\n\r\n"));
  const Received nothing = read_until_close(refused, 3s);
  EXPECT_TRUE(nothing.closed);
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_TRUE(all_connections_ended());

  // The next phone is served by the same listener.
  EXPECT_EQ(get(under("list")), expected_response("200 OK", "application/json", R"({"files":[]})"));
  EXPECT_TRUE(all_connections_ended());
}

}  // namespace
}  // namespace sorvik::testing

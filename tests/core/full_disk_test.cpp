// Remembering a folder when the disk is full. Its own program: the test moves
// itself into a private mount namespace, where a small tmpfs stands for the
// full disk; nothing outside sees it, and it goes when the process ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/receive_folder.hpp"
#include "platform/files.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempFolder;

// Detaches the mount at the end of the test, also when an assertion failed.
class Mount {
 public:
  explicit Mount(fs::path target) : target_(std::move(target)) {}
  ~Mount() { ::umount2(target_.c_str(), MNT_DETACH); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  fs::path target_;
};

// Writes until the file system refuses; false when it never does.
bool fill(const fs::path& file) {
  const int handle = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) return false;
  const std::string block(4096, 'f');
  bool refused = false;
  // 64 KiB of room: far fewer blocks than this bound.
  for (int block_number = 0; block_number < 1000 && !refused; ++block_number) {
    refused = ::write(handle, block.data(), block.size()) < 0 && errno == ENOSPC;
  }
  ::close(handle);
  return refused;
}

TEST(FullDisk, RememberingAFolderKeepsTheOldChoiceWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);

  TempFolder temp;
  const fs::path disk = temp / "config";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  const Mount mounted(disk);
  const ScopedEnvironment home("HOME", temp.path().string());
  const ScopedEnvironment config("XDG_CONFIG_HOME", disk.string());
  const fs::path settings = disk / "com.veltrane.sorvik" / "folder.txt";

  const fs::path first = temp / "first";
  fs::create_directory(first);
  AppShared shared("code", temp / "Downloads" / "Sorvik");
  ASSERT_TRUE(use_and_remember_folder(shared, first).ok());
  ASSERT_TRUE(fill(disk / "filler"));

  // A path longer than one page of the file system: the old content's page
  // alone would not hold it, so truncating first would leave a cut-off path.
  fs::path second = temp.path();
  for (int level = 0; level < 25; ++level) second /= std::string(200, static_cast<char>('a' + level));
  const Result<void> remembered = use_and_remember_folder(shared, second);
  ASSERT_FALSE(remembered.ok());
  EXPECT_EQ(remembered.error().text,
            "The folder is used now but could not be remembered: No space left on device (os error 28)");
  EXPECT_EQ(shared.folder(), second);
  const auto kept = read_whole_file(settings);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, first.string());
  EXPECT_EQ(*startup_folder(), first);
  // Nothing half-written is left beside it.
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(settings.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"folder.txt"});

  // With room again the same choice is remembered.
  fs::remove(disk / "filler");
  ASSERT_TRUE(use_and_remember_folder(shared, second).ok());
  const auto replaced = read_whole_file(settings);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(*replaced, second.string());
}

}  // namespace
}  // namespace sorvik

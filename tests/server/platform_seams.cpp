// Replaces the platform's flush and thread backends for one test program:
// each is an object of its own, so the linker never takes the real one from
// the platform library.
#include "platform_seams.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/flush.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"

namespace sorvik {
namespace testing {
namespace {

std::atomic<int> refused_starts{0};

void record(std::string call) {
  const std::lock_guard guard(flush_seam().lock);
  flush_seam().calls.push_back(std::move(call));
}

int failure(int FlushSeam::*error) {
  const std::lock_guard guard(flush_seam().lock);
  return flush_seam().*error;
}

}  // namespace

FlushSeam& flush_seam() {
  // Never destroyed: detached server threads may still use it while the
  // process exits.
  static FlushSeam* const seam = new FlushSeam;
  return *seam;
}

void refuse_thread_starts(int count) { refused_starts.store(count); }

}  // namespace testing

void start_write_back(const OpenFile& /*file*/, std::uint64_t offset, std::uint64_t length) {
  testing::record("write-back " + std::to_string(offset) + " " + std::to_string(length));
}

Result<void> flush_data(const OpenFile& file) {
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.handle()));
  testing::record("data " + path.filename().string());
  if (const int error = testing::failure(&testing::FlushSeam::data_error)) return system_error(error);
  return {};
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string call = "folder";
  for (const std::string& name : names) call += " " + name;
  testing::record(call);
  if (const int error = testing::failure(&testing::FlushSeam::folder_error)) return system_error(error);
  return {};
}

Result<void> start_detached_body(std::unique_ptr<ThreadBody> body, std::size_t /*stack_size*/) {
  int left = testing::refused_starts.load();
  while (left > 0) {
    if (testing::refused_starts.compare_exchange_weak(left, left - 1)) return system_error(EAGAIN);
  }
  std::thread([body = std::move(body)] { body->run(); }).detach();
  return {};
}

}  // namespace sorvik

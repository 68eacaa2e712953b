#pragma once
// Test backends linked in place of the platform's own flush and thread
// calls (platform_seams.cpp), so a test can watch them and make them fail.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sorvik::testing {

// What the upload asked of the disk, in order, and which flush fails.
struct FlushSeam {
  std::mutex lock;
  // "write-back OFFSET LENGTH", "data NAME" (the flushed file's name),
  // "folder NAME…" (the folder's entries when it was flushed).
  std::vector<std::string> calls;
  int data_error = 0;    // flush_data fails with this error number when not 0
  int folder_error = 0;  // flush_folder likewise
};
FlushSeam& flush_seam();

// The next `count` thread starts fail as at a task limit (EAGAIN).
void refuse_thread_starts(int count);

}  // namespace sorvik::testing

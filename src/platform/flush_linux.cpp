/*
 * Pushes streamed data to disk early and makes files and folder entries durable. Errors from the
 * early writes are dropped, as flush_data reports the final result.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/flush.hpp"
#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

void start_write_back(const OpenFile& file, std::uint64_t offset, std::uint64_t length) {
  const auto start = static_cast<off64_t>(offset);
  const auto count = static_cast<off64_t>(length);
  (void)::sync_file_range(file.handle(), start, count, SYNC_FILE_RANGE_WRITE);
  // Waiting one length back limits unwritten data: offset 16, length 8 starts 16–24 and waits for
  // 8–16. At offset 0, start - count would be negative.
  if (offset >= length) {
    (void)::sync_file_range(file.handle(), start - count, count,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
}

Result<void> flush_data(const OpenFile& file) {
  if (::fdatasync(file.handle()) != 0) return last_system_error();
  return {};
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  const OwnedHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.is_open()) return last_system_error();
  if (::fsync(handle.handle()) != 0) return last_system_error();
  return {};
}

}  // namespace sorvik

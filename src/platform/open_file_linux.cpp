/*
 * Implements the open-file operations on file descriptors, turning each failed call into a Result
 * that carries errno. Reads, writes and metadata go through the descriptor, but moving and
 * deleting go by path. Callers therefore run what_name_holds just before those two, to tie the
 * path to the open file. Calls interrupted by a signal are repeated in the read and write loops.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_entries.hpp"
#include "platform/open_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<OpenFile> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a path that has become a pipe from blocking the open;
  // it changes nothing for regular files.
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (handle < 0) return last_system_error();
  return OpenFile(handle);
}

namespace {

std::int64_t nanoseconds(const timespec& time) {
  constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
  // 2 s and 500,000,000 ns give 2,500,000,000. Before 1970 tv_sec is negative and tv_nsec still
  // counts forward: -1 s and 500,000,000 ns give -500,000,000.
  return static_cast<std::int64_t>(time.tv_sec) * nanoseconds_per_second + static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

Result<FileMetadata> file_metadata(const OpenFile& file) {
  struct stat status {};
  if (::fstat(file.handle(), &status) != 0) return last_system_error();
  const auto size = static_cast<std::uint64_t>(status.st_size);
  return FileMetadata{size, S_ISREG(status.st_mode), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      FileVersion{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                                  size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)}};
}

Result<OpenFile> create_new_file(const std::filesystem::path& path) {
  // O_EXCL fails on any name that exists, a link or a pipe included.
  const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (handle < 0) return last_system_error();
  return OpenFile(handle);
}

Result<void> write_from(const OpenFile& file, std::uint64_t length) {
  const auto offset = static_cast<off_t>(length);
  // ftruncate leaves the file position alone, so the seek is needed too; without it, the next
  // write could start past the new end and leave a gap of zeros.
  if (::ftruncate(file.handle(), offset) != 0 || ::lseek(file.handle(), offset, SEEK_SET) < 0) {
    return last_system_error();
  }
  return {};
}

Result<NameHolds> what_name_holds(const std::filesystem::path& path, const OpenFile& file) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    // ENOTDIR means that a parent in the path is no longer a folder. Other errors, such as a
    // denied lookup, do not prove the name is gone and are returned.
    if (errno == ENOENT || errno == ENOTDIR) return NameHolds::nothing;
    return last_system_error();
  }
  struct stat held {};
  if (::fstat(file.handle(), &held) != 0) return last_system_error();
  // One link only: a second name elsewhere would let someone else change
  // or read the file after it was saved.
  const bool same =
      S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_nlink == 1;
  return same ? NameHolds::this_file : NameHolds::other;
}

Result<void> move_open_file(const OpenFile&, const std::filesystem::path& from, const OpenFolder& folder,
                            const std::filesystem::path& name) {
  if (::renameat2(AT_FDCWD, from.c_str(), folder.handle(), name.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two codes lead to the fallback, as they can mean the flag or the call is
  // unsupported. A taken name gives EEXIST and returns here.
  if (errno != EINVAL && errno != ENOSYS) return last_system_error();
  // The file system cannot rename without replacing: a hard link fails on a
  // taken name just the same, and the old name goes afterwards.
  if (::linkat(AT_FDCWD, from.c_str(), folder.handle(), name.c_str(), 0) != 0) return last_system_error();
  if (::unlink(from.c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno. Removing the new link leaves the file
    // under its old name alone.
    const Error error = last_system_error();
    ::unlinkat(folder.handle(), name.c_str(), 0);
    return error;
  }
  return {};
}

// Unlinks by name and ignores the handle, so the caller's check is what ties the two together.
Result<void> delete_open_file(const OpenFile&, const std::filesystem::path& path) { return delete_file(path); }

Result<std::size_t> read_some(const OpenFile& file, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(file.handle(), buffer.data(), buffer.size());
    // Zero passes through as end of file, so an empty buffer would look the same to the caller.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_system_error();
  }
}

Result<void> write_all(const OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.handle(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    // A write may take only part: if 4 of 10 bytes go out, the loop continues with the remaining
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(file.handle(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // pwrite does not move the shared file position, so the offset advances by hand: 4 bytes
    // written at 100 continue at 104.
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

}  // namespace sorvik

#pragma once
// Files opened for streaming: downloads read offered files, uploads write
// part files. Every call keeps the system's error number.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/files.hpp"
#include "platform/owned_handle.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Owns one open file and closes it when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(NativeHandle handle) : handle_(handle) {}

  bool is_open() const { return handle_.is_open(); }
  // The system's handle; only the platform backends use it.
  NativeHandle handle() const { return handle_.handle(); }
  // Closes the file; a failure means written data may not have been saved.
  Result<void> close() { return handle_.close(); }

 private:
  OwnedHandle handle_;
};

// Tells one state of a file from another. A write in place, even at the
// same size, moves the times; another file put under the name is another
// file. Times count nanoseconds since 1970 (UTC), as finely as the file
// system keeps them.
struct FileVersion {
  std::uint64_t volume = 0;  // the device, or the volume's serial number
  std::uint64_t file = 0;    // the file's number on it (inode, file index)
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // content last written
  std::int64_t changed = 0;   // content or metadata last changed
  bool operator==(const FileVersion&) const = default;
};

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_regular = false;    // false for folders, devices, pipes, sockets
  std::int64_t modified = 0;  // last change of the content, whole seconds since 1970 (UTC)
  FileVersion version;
};

// Opens for reading while others may still rename, write or delete the
// file. Never waits, not even on a pipe; check the type with file_metadata.
Result<OpenFile> open_for_reading(const std::filesystem::path& path);

Result<FileMetadata> file_metadata(const OpenFile& file);

// Creates a new file for writing; fails when anything already has that name
// (a link there is not followed). The handle may also move and delete it.
Result<OpenFile> create_new_file(const std::filesystem::path& path);

// Cuts the file to `length` bytes and goes on writing from there, so a
// chunk that was only partly written is dropped. The caller has checked
// that the file holds at least `length` bytes: a gap is never filled.
Result<void> write_from(const OpenFile& file, std::uint64_t length);

// What a name in a folder holds, seen against a file this program has open.
enum class NameHolds {
  this_file,  // the same regular file, and no other name leads to it
  other,      // anything else: another file, a link, a folder, a pipe
  nothing,    // the name (or its folder) is gone
};

// Looks at the name itself: a link there is not followed and nothing under
// the name is opened for reading or writing, so a planted pipe cannot block.
Result<NameHolds> what_name_holds(const std::filesystem::path& path, const OpenFile& file);

// Moves the open file from `from` to `name` inside `folder` (on the same
// file system), failing instead of replacing whatever has that name. The
// folder is the one held open, wherever its path leads now. The caller has
// just checked `from` with what_name_holds.
Result<void> move_open_file(const OpenFile& file, const std::filesystem::path& from, const OpenFolder& folder,
                            const std::filesystem::path& name);

// Deletes the open file under `path`; the caller has just checked `path`
// with what_name_holds.
Result<void> delete_open_file(const OpenFile& file, const std::filesystem::path& path);

// Reads up to buffer.size() bytes; 0 at end of file. Interrupted reads are retried.
Result<std::size_t> read_some(const OpenFile& file, std::span<char> buffer);

// Writes every byte. Interrupted and partial writes are retried.
Result<void> write_all(const OpenFile& file, std::string_view bytes);

// Writes every byte at `offset`, whatever the file's position; two threads
// may write apart from each other into one file this way.
Result<void> write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset);

}  // namespace sorvik

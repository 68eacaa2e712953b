#pragma once
// Files opened for streaming: downloads read offered files, uploads write
// part files. Every call keeps the system's error number.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/file_descriptor.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Owns one open file and closes it when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(NativeHandle handle) : descriptor_(handle) {}

  bool is_open() const { return descriptor_.is_open(); }
  // The system's handle; only the platform backends use it.
  NativeHandle handle() const { return descriptor_.handle(); }
  // Closes the file; a failure means written data may not have been saved.
  Status close() { return descriptor_.close(); }

 private:
  FileDescriptor descriptor_;
};

struct FileMetadata {
  std::uint64_t size = 0;
  bool is_regular = false;    // false for folders, devices, pipes, sockets
  std::int64_t modified = 0;  // last change of the content, whole seconds since 1970 (UTC)
};

// Opens for reading while others may still rename, write or delete the
// file. Never waits, not even on a pipe; check the type with file_metadata.
Result<OpenFile> open_for_reading(const std::filesystem::path& path);

Result<FileMetadata> file_metadata(const OpenFile& file);

// Creates a new file for writing; fails when anything already has that name.
Result<OpenFile> create_new_file(const std::filesystem::path& path);

// Opens an existing file for writing from byte `length` on: whatever lies
// beyond it (a chunk that was only partly written) is cut off first. Fails
// when the file is shorter than `length`.
Result<OpenFile> open_for_writing_from(const std::filesystem::path& path, std::uint64_t length);

// Reads up to buffer.size() bytes; 0 at end of file. Interrupted reads are retried.
Result<std::size_t> read_some(const OpenFile& file, std::span<char> buffer);

// Writes every byte. Interrupted and partial writes are retried.
Status write_all(const OpenFile& file, std::string_view bytes);

}  // namespace sorvik

#include "platform/files.hpp"

#include <array>
#include <atomic>
#include <string>

#include "platform/file_entries.hpp"
#include "platform/flush.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"

namespace sorvik {

// The same on every system: the backends differ only in opening and reading.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const Result<OpenFile> file = open_for_reading(path);
  if (!file) return file.error();
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    const Result<std::size_t> got = read_some(*file, buffer);
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(buffer.data(), *got);
  }
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // A name of this process's own beside the file: the rename then stays on one
  // file system, where it replaces the old file in one step. A leftover of an
  // earlier process with the same number is stepped over.
  static std::atomic<unsigned> next_number{0};
  constexpr int name_attempts = 100;
  std::filesystem::path temporary;
  Result<OpenFile> file = Error{"No free name for a temporary file"};
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    temporary = path;
    temporary += "." + std::to_string(process_id()) + "-" + std::to_string(next_number++) + ".tmp";
    file = create_new_file(temporary);
    if (file || !is_name_taken(file.error())) break;
  }
  if (!file) return file.error();

  Result<void> written = write_all(*file, bytes);
  if (written) written = flush_data(*file);
  if (Result<void> closed = file->close(); written && !closed) written = closed;
  if (written) written = rename_replacing(temporary, path);
  if (!written) (void)delete_file(temporary);
  return written;
}

}  // namespace sorvik

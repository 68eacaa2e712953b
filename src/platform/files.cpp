#include "platform/files.hpp"

#include <array>

#include "platform/open_file.hpp"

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

}  // namespace sorvik

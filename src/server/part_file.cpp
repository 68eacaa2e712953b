#include "server/part_file.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <vector>

#include "core/app_state.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/flush.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

// Write-back of the part file starts after each range of this many bytes, so
// a large upload leaves little for the flush before its answer.
constexpr std::uint64_t write_back_range = 8 << 20;

// Taken part-file names are only leftovers of earlier runs; past this many in
// a row something else is wrong.
constexpr int part_name_attempts = 1000;

std::string part_file_name(std::uint64_t number) {
  return ".sorvik-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
}

Error replaced_error() { return Error{"the part file was replaced", 0}; }

}  // namespace

Result<PartFile> PartFile::create(std::atomic<std::uint64_t>& next_number, const fs::path& folder) {
  if (const Result<void> created = create_folders(folder); !created) return created.error();
  Error last{"no free part-file name", 0};
  for (int attempt = 0; attempt < part_name_attempts; ++attempt) {
    fs::path path = folder / part_file_name(next_number.fetch_add(1));
    Result<OpenFile> file = create_new_file(path);
    if (file) return PartFile(folder, std::move(path), std::move(*file));
    if (!is_name_taken(file.error())) return file.error();
    last = file.error();
  }
  return last;
}

Result<OpenFolder> destination_folder(const fs::path& folder, std::string_view safe_path) {
  std::vector<fs::path> components;
  for (std::size_t start = 0, slash = safe_path.find('/'); slash != std::string_view::npos;
       start = slash + 1, slash = safe_path.find('/', start)) {
    components.push_back(path_from_utf8(safe_path.substr(start, slash - start)));
  }
  return create_folders_beneath(folder, components);
}

Result<std::string> PartFile::save(std::mutex& save_lock, AppShared& app, std::string_view safe_path,
                                   std::uint64_t size) {
  const auto spoiled = [&](Error error) {
    trusted_ = false;
    return error;
  };
  // "Sent" on the phone must survive a power cut: the data goes to the disk
  // before the move, and the new name after it, before anything is recorded.
  if (const Result<void> flushed = flush_data(file_); !flushed) return spoiled(flushed.error());
  const Result<FileMetadata> metadata = file_metadata(file_);
  if (!metadata) return metadata.error();
  if (metadata->size < size) return spoiled(Error{"the part file was cut short", 0});
  // The folders are checked again just before the move, and the file goes
  // into the very folder checked, held open: a link put in the place of one
  // since, even in the middle of the move, is refused or never reached.
  const Result<OpenFolder> destination = destination_folder(folder_, safe_path);
  if (!destination) return destination.error();
  const std::size_t name_start = safe_path.rfind('/') + 1;  // 0 without a folder
  const std::string_view safe_name = safe_path.substr(name_start);
  std::string final_name;
  {
    // The save lock makes the free-name test and the move one step among
    // uploads; a name another program took meanwhile is skipped, never replaced.
    const std::lock_guard lock(save_lock);
    for (std::uint64_t number = 1;; ++number) {
      std::string name = numbered_name(safe_name, number);
      const fs::path candidate = path_from_utf8(name);
      if (entry_exists_in(*destination, candidate)) continue;
      // Checked again right before each move: only this file may go to the name.
      const Result<NameHolds> holds = name_holds();
      if (!holds) return holds.error();
      if (*holds != NameHolds::this_file) return spoiled(replaced_error());
      const Result<void> moved = move_open_file(file_, path_, *destination, candidate);
      if (moved) {
        path_ = destination->path() / candidate;
        final_name = std::move(name);
        break;
      }
      if (!is_name_taken(moved.error())) return moved.error();
    }
  }
  // The name may not outlive a power cut: the phone is then told it failed,
  // and discard() takes the file away again.
  if (const Result<void> named = flush_folder(destination->path()); !named) return spoiled(named.error());
  // The data is on the disk already, so closing cannot lose any of it.
  (void)file_.close();
  // Listed by its path below the receive folder.
  std::string shown = std::string(safe_path.substr(0, name_start)) + final_name;
  app.add_received(ReceivedFile{shown, size});
  return shown;
}

Result<void> PartFile::discard() {
  if (!file_.is_open()) return {};
  const Result<NameHolds> holds = name_holds();
  if (!holds) return holds.error();
  if (*holds == NameHolds::this_file) {
    if (const Result<void> deleted = delete_open_file(file_, path_); !deleted) return deleted;
  }
  (void)file_.close();
  return {};
}

Copied copy_body(RequestReader& reader, const OpenFile& file, std::uint64_t start, std::uint64_t length,
                 Transfer* progress) {
  std::array<char, transfer_buffer_size> buffer{};
  Copied copied;
  // Ranges are counted from the file's start, whatever piece this is.
  std::uint64_t next_write_back = (start / write_back_range + 1) * write_back_range;
  while (copied.bytes < length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied.bytes, buffer.size()));
    const Result<std::size_t> got = reader.read(std::span(buffer.data(), wanted));
    if (!got || *got == 0) {
      copied.body_broke = true;
      return copied;
    }
    if (!write_all_at(file, std::string_view(buffer.data(), *got), start + copied.bytes)) {
      copied.write_failed = true;
      return copied;
    }
    copied.bytes += *got;
    if (progress) progress->add(*got);
    if (start + copied.bytes >= next_write_back) {
      start_write_back(file, next_write_back - write_back_range, write_back_range);
      next_write_back += write_back_range;
    }
  }
  return copied;
}

}  // namespace sorvik

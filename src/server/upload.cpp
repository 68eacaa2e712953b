#include "server/upload.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include "core/app_state.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/flush.hpp"
#include "platform/open_file.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server/routes.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

// Write-back of the part file starts after each range of this many bytes, so
// a large upload leaves little for the flush before its answer.
constexpr std::uint64_t write_back_range = 8 << 20;

Status copy_body(BodyReader& reader, const OpenFile& file, std::uint64_t length) {
  std::array<char, transfer_buffer_size> buffer{};
  std::uint64_t written = 0;
  std::uint64_t next_write_back = write_back_range;
  while (written < length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - written, buffer.size()));
    const Result<std::size_t> got = reader.read(std::span(buffer.data(), wanted));
    if (!got) return got.error();
    if (*got == 0) return Error{"the upload ended early"};
    if (const Status stored = write_all(file, std::string_view(buffer.data(), *got)); !stored) return stored;
    written += *got;
    if (written >= next_write_back) {
      start_write_back(file, next_write_back - write_back_range, write_back_range);
      next_write_back += write_back_range;
    }
  }
  return {};
}

// Moves the finished part file to the first free numbered name. Holds the
// save lock, so two uploads of one name never pick the same candidate; a
// name another program took meanwhile is skipped, never replaced.
Result<std::string> move_to_free_name(AppShared& shared, const fs::path& folder, const fs::path& part,
                                      std::string_view safe) {
  const std::lock_guard lock(shared.save_lock);
  for (std::uint64_t number = 1;; ++number) {
    std::string name = numbered_name(safe, number);
    const fs::path candidate = folder / path_from_utf8(name);
    if (entry_exists(candidate)) continue;
    const Status moved = rename_no_replace(part, candidate);
    if (moved) return name;
    if (!is_name_taken(moved.error())) return moved.error();
  }
}

std::string part_file_name(std::uint64_t number) {
  return ".sorvik-" + std::to_string(process_id()) + "-" + std::to_string(number) + ".part";
}

}  // namespace

Result<std::string> save_part_file(AppShared& shared, OpenFile file, const fs::path& folder, const fs::path& part,
                                   std::string_view safe_name, std::uint64_t size) {
  // "Sent" on the phone must survive a power cut: the data goes to the disk
  // before the move, and the new name after it, before anything is recorded.
  const Status flushed = flush_data(file);
  const Status closed = file.close();
  if (!flushed || !closed) {
    (void)remove_file(part);
    return flushed ? closed.error() : flushed.error();
  }
  const Result<std::string> final_name = move_to_free_name(shared, folder, part, safe_name);
  if (!final_name) {
    (void)remove_file(part);
    return final_name.error();
  }
  if (const Status named = flush_folder(folder); !named) {
    // The name may not outlive a power cut: the phone is told it failed, so
    // nothing that it may still send again is kept under this name.
    (void)remove_file(folder / *final_name);
    return named.error();
  }
  shared.add_received(ReceivedFile{*final_name, size});
  return final_name;
}

Status receive_upload(AppShared& shared, BodyReader& reader, const Socket& writer, const Request& request,
                      std::uint64_t upload_limit) {
  if (!request.content_length) return refuse(writer, status_length_required);
  const std::uint64_t length = *request.content_length;
  if (length > upload_limit) return refuse(writer, status_content_too_large);

  const std::string name = safe_name(request.query);
  if (request.expect_continue) {
    if (const Status sent = send_all(writer, continue_response); !sent) return sent;
  }

  const fs::path folder = shared.folder();
  if (!create_folders(folder)) return refuse(writer, status_could_not_save);
  const fs::path part = folder / part_file_name(shared.next_id.fetch_add(1));
  Result<OpenFile> file = create_new_file(part);
  // Whatever already has the part file's name was not made by this upload: leave it.
  if (!file) return refuse(writer, status_could_not_save);

  if (const Status copied = copy_body(reader, *file, length); !copied) {
    (void)file->close();
    (void)remove_file(part);
    return refuse(writer, status_could_not_save);
  }
  const Result<std::string> final_name = save_part_file(shared, std::move(*file), folder, part, name, length);
  if (!final_name) return refuse(writer, status_could_not_save);
  return respond(writer, status_ok, "application/json", "{\"name\":" + json_quote(*final_name) + "}");
}

}  // namespace sorvik

#include "server/upload.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include "core/app_state.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/open_file.hpp"
#include "platform/path_encoding.hpp"
#include "platform/process.hpp"
#include "server/routes.hpp"
#include "server/upload_name.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

Status copy_body(BodyReader& reader, const OpenFile& file, std::uint64_t length) {
  std::array<char, transfer_buffer_size> buffer{};
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const Result<std::size_t> got = reader.read(std::span(buffer.data(), wanted));
    if (!got) return got.error();
    if (*got == 0) return Error{"the upload ended early"};
    if (const Status written = write_all(file, std::string_view(buffer.data(), *got)); !written) return written;
    left -= *got;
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

  const Status copied = copy_body(reader, *file, length);
  const Status closed = file->close();
  if (!copied || !closed) {
    (void)remove_file(part);
    return refuse(writer, status_could_not_save);
  }
  const Result<std::string> final_name = move_to_free_name(shared, folder, part, name);
  if (!final_name) {
    (void)remove_file(part);
    return refuse(writer, status_could_not_save);
  }
  shared.add_received(ReceivedFile{*final_name, length});
  return respond(writer, status_ok, "application/json", "{\"name\":" + json_quote(*final_name) + "}");
}

}  // namespace sorvik

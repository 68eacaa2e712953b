#include "server/upload.hpp"

#include "core/app_state.hpp"
#include "platform/files.hpp"
#include "server/arrival_reports.hpp"
#include "server/part_file.hpp"
#include "server/phone_json.hpp"
#include "server/server_state.hpp"
#include "server/upload_name.hpp"
#include "server/upload_pieces.hpp"

namespace sorvik {

Result<void> respond_saved(const Socket& writer, std::string_view final_name) {
  return respond(writer, http_ok, json_type, "{\"name\":" + json_quote(final_name) + "}");
}

Result<void> receive_upload(ServerState& server, RequestReader& reader, const Socket& writer, const Request& request,
                            std::string_view code) {
  if (!request.content_length) return refuse(writer, http_length_required);
  // Only once the link code let the upload in. The writer is a second handle
  // to the same connection, so the buffer is the one the body arrives in.
  if (*request.content_length >= large_body_receive_buffer) reserve_receive_buffer(writer, large_body_receive_buffer);
  if (asks_for_pieces(request.query)) return receive_piece(server, reader, writer, request, code);
  const std::uint64_t length = *request.content_length;
  if (length > server.limits.upload_limit) return refuse(writer, http_content_too_large);

  const std::optional<std::string> path = safe_upload_path(request.query);
  if (!path) return refuse(writer, http_bad_request);
  if (const Result<void> accepted = reader.accept_body(); !accepted) return accepted;

  const std::filesystem::path folder = server.shared->folder();
  // Made (and checked) before any byte is read, so a folder that cannot be
  // made is refused at once; a failed upload leaves none of those it made.
  Result<OpenFolder> made = destination_folder(folder, *path);
  if (!made) return refuse(writer, http_could_not_save);
  Result<PartFile> part = PartFile::create(server.next_part, folder);
  if (!part) {
    made->remove_created();
    return refuse(writer, http_could_not_save);
  }
  // Shown in the window while it arrives; gone once saved (into the received list) or failed.
  Transfer transfer = server.shared->transfers.start(TransferDirection::upload, *path, length);
  const bool complete = copy_body(reader, part->file(), 0, length, &transfer).bytes == length;
  const Result<std::string> final_name =
      complete ? part->save(server.save_lock, *server.shared, *path, length) : Error{"the body ended early"};
  if (!final_name) {
    (void)part->discard();
    made->remove_created();
    return refuse(writer, http_could_not_save);
  }
  report_saved_file(*server.shared, request, *final_name);
  return respond_saved(writer, *final_name);
}

}  // namespace sorvik

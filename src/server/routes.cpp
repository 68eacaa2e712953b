#include "server/routes.hpp"

#include <optional>

#include "core/app_state.hpp"
#include "core/embedded_file.hpp"
#include "core/hex.hpp"
#include "core/status.hpp"
#include "server/arrival_reports.hpp"
#include "server/download.hpp"
#include "server/phone_texts.hpp"
#include "server/resumable_uploads.hpp"
#include "server/server_state.hpp"
#include "server/text.hpp"
#include "server/upload.hpp"
#include "server/zip_download.hpp"

namespace sorvik {

// The phone page's three texts, compiled in (see CMakeLists.txt).
std::span<const EmbeddedFile> phone_page_files();

namespace {

// The path's pieces around its first two slashes: /{code}/{rest}.
struct PathPieces {
  std::string_view code;
  std::optional<std::string_view> rest;  // absent with fewer than two slashes
};

PathPieces split_path(std::string_view path) {
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return {};
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return {};
  return PathPieces{path.substr(first + 1, second - first - 1), path.substr(second + 1)};
}

Status respond_page_file(const Socket& writer, std::string_view name, std::string_view content_type) {
  const EmbeddedFile* file = find_embedded(phone_page_files(), name);
  if (!file) return refuse(writer, status_not_found);
  return respond(writer, status_ok, content_type, file->bytes);
}

}  // namespace

Status route_request(ServerState& server, ConnectionId connection, const Request& request, RequestReader& reader,
                     const Socket& writer) {
  AppShared& shared = *server.shared;
  const PathPieces pieces = split_path(request.path);
  // Any request with the current code shows the phone as connected, even one that ends in 404.
  if (!pieces.rest || !shared.stamp_if_current(pieces.code, now_secs())) {
    discard_body(reader, request.content_length, request.deadline);
    return refuse(writer, status_not_found);
  }
  // From here on the phone's connection is never the one a newcomer replaces.
  // One replaced a moment before has its sockets ended already.
  if (!server.connections.keep(connection)) return Error{"the connection was replaced", 0};
  // The code the request carried, current when it was tested.
  const std::string code(pieces.code);

  const std::string_view rest = *pieces.rest;
  if (request.method == "POST" && rest == "upload") {
    const UploadReport running(shared, request);
    return receive_upload(server, reader, writer, request, code);
  }
  if (request.method == "POST" && rest == "text") return receive_text(shared, reader, writer, request);
  if (request.method != "GET") {
    discard_body(reader, request.content_length, request.deadline);
    return refuse(writer, status_not_found);
  }
  // A GET body is never read.
  if (rest.empty()) return respond_page_file(writer, "index.html", "text/html; charset=utf-8");
  if (rest == "phone.css") return respond_page_file(writer, "phone.css", "text/css; charset=utf-8");
  if (rest == "phone.js") return respond_page_file(writer, "phone.js", "text/javascript; charset=utf-8");
  if (rest == "upload" && asks_for_count(request)) return report_received(server, writer, request, code);
  if (rest == "list") {
    // The plain list stays as every client knows it; the page asks for new texts too.
    const std::optional<std::uint64_t> held = texts_held(request);
    const std::string list = held ? file_list_with_texts_json(shared, *held) : file_list_json(shared);
    return respond(writer, status_ok, json_type, list);
  }
  if (rest == "zip") return serve_zip(shared, writer, request.query, server.limits.socket_timeout);
  constexpr std::string_view file_prefix = "file/";
  if (rest.starts_with(file_prefix)) {
    if (const auto id = parse_unsigned_decimal(rest.substr(file_prefix.size())))
      return serve_file(shared, writer, *id, server.limits.socket_timeout);
  }
  return refuse(writer, status_not_found);
}

std::string json_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (byte == '"' || byte == '\\') {
      quoted.push_back('\\');
      quoted.push_back(byte);
    } else if (value < 0x20) {
      quoted.append("\\u00");
      append_hex_byte(quoted, value);
    } else {
      quoted.push_back(byte);
    }
  }
  quoted.push_back('"');
  return quoted;
}

std::size_t json_quoted_size(std::string_view text) {
  constexpr std::size_t quotes = 2;
  constexpr std::size_t escaped_pair = 2;  // \" or \\.
  constexpr std::size_t escaped_control = sizeof "\\u0000" - 1;
  std::size_t size = quotes;
  for (const char byte : text) {
    if (byte == '"' || byte == '\\') {
      size += escaped_pair;
    } else if (static_cast<unsigned char>(byte) < 0x20) {
      size += escaped_control;
    } else {
      ++size;
    }
  }
  return size;
}

std::string file_list_json(const AppShared& shared) {
  return "{\"files\":" + file_records_json(offered_infos(shared), json_quote) + "}";
}

}  // namespace sorvik

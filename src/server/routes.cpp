#include "server/routes.hpp"

#include <optional>

#include "core/app_state.hpp"
#include "core/embedded_file.hpp"
#include "core/status.hpp"
#include "server/arrival_reports.hpp"
#include "server/download.hpp"
#include "server/parsing.hpp"
#include "server/phone_json.hpp"
#include "server/phone_texts.hpp"
#include "server/server_state.hpp"
#include "server/upload.hpp"
#include "server/upload_pieces.hpp"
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

// What a route is handed once the request got past the code check.
struct Exchange {
  ServerState& server;
  const Request& request;
  RequestReader& reader;
  const Socket& writer;
  std::string_view code;  // the link code the request carried, current when it was tested
  std::string_view rest;  // the path after the code
};

using Handler = Result<void> (*)(const Exchange& exchange);

struct Route {
  std::string_view method;
  std::string_view path;  // the whole path after the code, or its beginning with `prefix`
  bool prefix = false;
  Handler handler = nullptr;
};

constexpr std::string_view file_prefix = "file/";

Result<void> respond_page_file(const Socket& writer, std::string_view name, std::string_view content_type) {
  const EmbeddedFile* file = find_embedded(phone_page_files(), name);
  if (!file) return refuse(writer, http_not_found);
  return respond(writer, http_ok, content_type, file->bytes);
}

Result<void> serve_page(const Exchange& exchange) {
  return respond_page_file(exchange.writer, "index.html", "text/html; charset=utf-8");
}

Result<void> serve_style(const Exchange& exchange) {
  return respond_page_file(exchange.writer, "phone.css", "text/css; charset=utf-8");
}

Result<void> serve_script(const Exchange& exchange) {
  return respond_page_file(exchange.writer, "phone.js", "text/javascript; charset=utf-8");
}

Result<void> serve_list(const Exchange& exchange) {
  const AppShared& shared = *exchange.server.shared;
  // The plain list stays as every client knows it; the page asks for new texts too.
  const std::optional<std::uint64_t> held = texts_held(exchange.request);
  const std::string list = held ? file_list_with_texts_json(shared, *held) : file_list_json(shared);
  return respond(exchange.writer, http_ok, json_type, list);
}

Result<void> serve_archive(const Exchange& exchange) {
  return serve_zip(*exchange.server.shared, exchange.writer, exchange.request.query,
                   exchange.server.limits.socket_timeout);
}

Result<void> serve_offered_file(const Exchange& exchange) {
  const std::optional<std::uint64_t> id = parse_unsigned_decimal(exchange.rest.substr(file_prefix.size()));
  if (!id) return refuse(exchange.writer, http_not_found);
  return serve_file(*exchange.server.shared, exchange.writer, *id, exchange.server.limits.socket_timeout);
}

Result<void> serve_count(const Exchange& exchange) {
  if (!asks_for_count(exchange.request)) return refuse(exchange.writer, http_not_found);
  return report_received(exchange.server, exchange.writer, exchange.request, exchange.code);
}

Result<void> take_upload(const Exchange& exchange) {
  const UploadReport running(*exchange.server.shared, exchange.request);
  return receive_upload(exchange.server, exchange.reader, exchange.writer, exchange.request, exchange.code);
}

Result<void> take_text(const Exchange& exchange) {
  return receive_text(*exchange.server.shared, exchange.reader, exchange.writer, exchange.request);
}

// Every route, matched on the method and the path after the code, exactly
// (upper case only, no trailing slash, nothing percent-decoded).
constexpr Route routes[] = {
    {"GET", "", false, serve_page},           {"GET", "phone.css", false, serve_style},
    {"GET", "phone.js", false, serve_script}, {"GET", "list", false, serve_list},
    {"GET", "zip", false, serve_archive},     {"GET", file_prefix, true, serve_offered_file},
    {"GET", "upload", false, serve_count},    {"POST", "upload", false, take_upload},
    {"POST", "text", false, take_text},
};

const Route* find_route(std::string_view method, std::string_view rest) {
  for (const Route& route : routes) {
    if (route.method == method && (route.prefix ? rest.starts_with(route.path) : rest == route.path)) return &route;
  }
  return nullptr;
}

}  // namespace

Result<void> route_request(ServerState& server, ConnectionId connection, const Request& request, RequestReader& reader,
                           const Socket& writer) {
  // The one step before every route. Any request with the current code shows
  // the phone as connected, even one that ends in 404.
  const PathPieces pieces = split_path(request.path);
  const std::uint64_t now = now_secs();
  if (!pieces.rest || !server.shared->stamp_if_current(pieces.code, now)) {
    discard_body(reader, request.content_length, request.deadline);
    return refuse(writer, http_not_found);
  }
  server.shared->phones.seen(request.peer, request.user_agent, now);
  // From here on the phone's connection is never the one a newcomer replaces.
  // One replaced a moment before has its sockets ended already.
  if (!server.connections.keep(connection)) return Error{"the connection was replaced", 0};
  // A client that waits before sending its body hears "100 Continue" only
  // from a route that takes the body, once it has checked what it can.
  if (request.expect_continue) reader.await_continue(writer);

  const std::string code(pieces.code);
  const Exchange exchange{server, request, reader, writer, code, *pieces.rest};
  if (const Route* route = find_route(request.method, exchange.rest)) return route->handler(exchange);
  // A GET body is never read.
  if (request.method != "GET") discard_body(reader, request.content_length, request.deadline);
  return refuse(writer, http_not_found);
}

}  // namespace sorvik

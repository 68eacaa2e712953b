#include "server/listener.hpp"

#include <chrono>
#include <thread>

#include "core/app_state.hpp"
#include "core/fatal_error.hpp"
#include "core/link.hpp"
#include "platform/thread.hpp"
#include "server/http.hpp"
#include "server/resumable_uploads.hpp"
#include "server/routes.hpp"

namespace sorvik {
namespace {

constexpr int listen_backlog = 128;

// A connection thread needs little stack: its buffers are a few kilobytes.
// Small stacks also stay in the C library's stack cache (40 MiB) even with
// all connections busy, so a new thread does not map and unmap 8 MiB each
// time; that halved the request rate at 8 and more connections.
constexpr std::size_t thread_stack_size = 1024 * 1024;

// How long the listener waits after running out of handles or memory before
// it accepts again: long enough not to burn a core, short enough that the
// phone hardly notices once a connection has closed.
constexpr std::chrono::milliseconds out_of_resources_pause{100};

bool is_loopback(Ipv4 address) { return (address >> 24) == 127; }

// Runs one connection on its own thread and frees its slot however it ended.
Status start_connection_thread(std::shared_ptr<AppShared> shared, std::shared_ptr<ResumableUploads> uploads,
                               Socket socket, const ServerLimits& limits) {
  return start_detached_thread(
      [shared = std::move(shared), uploads = std::move(uploads), socket = std::move(socket), limits]() mutable {
        run_thread([&] { (void)handle_connection(shared, *uploads, std::move(socket), limits); });
        shared->connections.fetch_sub(1);
      },
      thread_stack_size);
}

}  // namespace

bool is_allowed_peer(Ipv4 address) { return is_link_address(address) || is_loopback(address); }

Result<std::uint16_t> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port, const ServerLimits& limits,
                                   std::shared_ptr<ResumableUploads> uploads) {
  ignore_broken_pipe();
  Result<Socket> listener = listen_tcp(port, listen_backlog);
  // The preferred port is taken: let the system pick a free one.
  if (!listener) listener = listen_tcp(0, listen_backlog);
  if (!listener) return listener.error();
  const Result<std::uint16_t> bound = local_port(*listener);
  if (!bound) return bound.error();

  if (!uploads) uploads = std::make_shared<ResumableUploads>();
  // "New code" drops the uploads kept for the old code at once, so their
  // part files go with it.
  shared->watch_code([uploads](const std::string& code) { uploads->drop_other_codes(code); });
  const Status started = start_detached_thread(
      [listener = std::move(*listener), shared = std::move(shared), uploads = std::move(uploads), limits]() mutable {
        run_thread([&] { accept_loop(std::move(listener), std::move(shared), std::move(uploads), limits); });
      },
      thread_stack_size);
  if (!started) fatal_error("cannot start the phone server's thread: " + started.error().text);
  return *bound;
}

void accept_loop(Socket listener, std::shared_ptr<AppShared> shared, std::shared_ptr<ResumableUploads> uploads,
                 const ServerLimits& limits) {
  for (;;) {
    Result<Socket> connection = accept_connection(listener);
    if (!connection) {
      if (is_out_of_resources(connection.error())) std::this_thread::sleep_for(out_of_resources_pause);
      continue;
    }
    const Result<Ipv4> peer = peer_address(*connection);
    // A refused peer or one over the limit is closed without a byte.
    if (!peer || !is_allowed_peer(*peer)) continue;
    if (shared->connections.fetch_add(1) >= limits.max_connections) {
      shared->connections.fetch_sub(1);
      continue;
    }
    // A thread refused (a passing task limit) closes this one connection
    // without a byte; the link stays usable for the next.
    if (!start_connection_thread(shared, uploads, std::move(*connection), limits)) shared->connections.fetch_sub(1);
  }
}

Status handle_connection(const std::shared_ptr<AppShared>& shared, ResumableUploads& uploads, Socket socket,
                         const ServerLimits& limits) {
  if (const Status set = set_receive_timeout(socket, limits.socket_timeout); !set) return set;
  if (const Status set = set_send_timeout(socket, limits.socket_timeout); !set) return set;
  const Result<Socket> writer = duplicate_socket(socket);
  if (!writer) return writer.error();

  SocketSource source(socket, limits.socket_timeout);
  BodyReader reader(source);
  const Result<std::optional<Request>> head = read_request(reader, limits.head_limit, limits.head_deadline);
  if (!head) return head.error();

  Status result;
  bool left_unread = true;  // a malformed head may be followed by anything
  if (const std::optional<Request>& request = *head) {
    const std::uint64_t head_bytes = reader.consumed();
    result = route_request(shared, uploads, *request, reader, *writer, limits);
    const std::uint64_t body_read = reader.consumed() - head_bytes;
    left_unread = reader.has_buffered() || body_read < request->content_length.value_or(0) || has_input(socket);
  } else {
    result = refuse(*writer, status_bad_request);
  }
  // Closing with unread bytes would reset the connection and could destroy
  // the answer before the phone read it.
  if (result && left_unread && !reader.ended()) {
    close_lingering(*writer, reader, limits.linger_time, limits.linger_limit);
  }
  return result;
}

}  // namespace sorvik

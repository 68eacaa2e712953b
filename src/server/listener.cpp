#include "server/listener.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "core/fatal_error.hpp"
#include "core/link.hpp"
#include "platform/thread.hpp"
#include "server/http.hpp"
#include "server/routes.hpp"
#include "server/server_state.hpp"

namespace sorvik {
namespace {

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
Result<void> start_connection_thread(std::shared_ptr<ServerState> state, ConnectionId id, Ipv4 peer, Socket socket) {
  return start_detached_thread(
      [state = std::move(state), id, peer, socket = std::move(socket)]() mutable {
        run_thread([&] { (void)handle_connection(*state, id, peer, socket); });
        socket.close();
        state->connections.release(id);
      },
      thread_stack_size);
}

}  // namespace

Result<void> start_listener_thread(const std::shared_ptr<ServerState>& state) {
  return start_detached_thread(
      [state]() {
        run_thread([&] { accept_loop(state); });
        state->listener_ended.store(true);
      },
      thread_stack_size);
}

bool is_allowed_peer(Ipv4 address) { return is_private_or_link_local(address) || is_loopback(address); }

void accept_loop(const std::shared_ptr<ServerState>& state) {
  while (!state->stopping.load()) {
    Result<Socket> connection = accept_connection(state->listener);
    if (!connection) {
      if (is_out_of_resources(connection.error())) std::this_thread::sleep_for(out_of_resources_pause);
      continue;
    }
    const Result<Ipv4> peer = peer_address(*connection);
    // A refused peer, one over the limit, and any once stopping are closed without a byte.
    if (!peer || !is_allowed_peer(*peer)) continue;
    // With every slot taken, this one takes the place of one without the code.
    const std::optional<ConnectionId> id = state->connections.admit(*peer, state->limits.max_connections);
    if (!id) continue;
    // A thread refused (a passing task limit) closes this one connection
    // without a byte; the link stays usable for the next.
    if (!start_connection_thread(state, *id, *peer, std::move(*connection))) state->connections.release(*id);
  }
}

Result<void> handle_connection(ServerState& state, ConnectionId id, Ipv4 peer, const Socket& socket) {
  // A newcomer taking this connection's place, or stopping the server, ends
  // the connection through these from the listener's or the owner's thread;
  // only this thread closes them.
  const TrackedSocket tracked(state.connections, id, socket);
  const ServerLimits& limits = state.limits;
  if (const Result<void> set = set_receive_timeout(socket, limits.socket_timeout); !set) return set;
  if (const Result<void> set = set_send_timeout(socket, limits.socket_timeout); !set) return set;
  const Result<Socket> writer = duplicate_socket(socket);
  if (!writer) return writer.error();
  const TrackedSocket tracked_writer(state.connections, id, *writer);

  SocketSource source(socket, limits.socket_timeout);
  RequestReader reader(source);
  const Result<std::optional<Request>> head = read_request(reader, limits.head_limit, limits.head_deadline);
  if (!head) return head.error();

  Result<void> result;
  bool left_unread = true;  // a malformed head may be followed by anything
  std::optional<Request> request = *head;
  if (request) {
    // The notices of what arrives and the phones list name the phone by it.
    request->peer = peer;
    const std::uint64_t head_bytes = reader.consumed();
    result = route_request(state, id, *request, reader, *writer);
    const std::uint64_t body_read = reader.consumed() - head_bytes;
    left_unread = reader.has_buffered() || body_read < request->content_length.value_or(0) || has_input(socket);
  } else {
    result = refuse(*writer, http_bad_request);
  }
  // Closing with unread bytes would reset the connection and could destroy
  // the answer before the phone read it.
  if (result && left_unread && !reader.ended()) {
    close_lingering(*writer, reader, limits.linger_time, limits.linger_limit);
  }
  return result;
}

}  // namespace sorvik

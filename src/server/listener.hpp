#pragma once
// The listener thread and the connection threads: one thread per phone
// connection, at most ServerLimits::max_connections at once, one request each.

#include <memory>

#include "platform/network.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/server_state.hpp"

namespace sorvik {

// Private (10/8, 172.16/12, 192.168/16), loopback (127/8) and link-local
// (169.254/16) peers are served; every other address is closed at once.
bool is_allowed_peer(Ipv4 address);

// Starts the listener thread, which runs accept_loop and then marks the
// listener ended.
Result<void> start_listener_thread(const std::shared_ptr<ServerState>& state);

// The listener thread's body: accepts until the server stops, filters peers,
// counts connections and starts one thread for each. A connection whose
// thread cannot be created is closed, and a lack of handles or memory makes
// it pause before the next accept.
void accept_loop(const std::shared_ptr<ServerState>& state);

// A connection thread's body: reads one request and answers it. The caller
// closes the socket and releases the connection's slot `id`. `peer` is the
// address the listener accepted it from.
Result<void> handle_connection(ServerState& state, ConnectionId id, Ipv4 peer, const Socket& socket);

}  // namespace sorvik

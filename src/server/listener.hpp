#pragma once
// The listener thread and the connection threads: one thread per phone
// connection, at most ServerLimits::max_connections at once, one request each.

#include <memory>

#include "platform/network.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "server/server.hpp"

namespace sorvik {

class AppShared;
class ResumableUploads;

// Private (10/8, 172.16/12, 192.168/16), loopback (127/8) and link-local
// (169.254/16) peers are served; every other address is closed at once.
bool is_allowed_peer(Ipv4 address);

// The listener thread's body: accepts for ever, filters peers, counts
// connections and starts one thread for each. Never ends: a connection
// whose thread cannot be created is closed, and a lack of handles or memory
// makes it pause before the next accept.
[[noreturn]] void accept_loop(Socket listener, std::shared_ptr<AppShared> shared,
                              std::shared_ptr<ResumableUploads> uploads, const ServerLimits& limits);

// A connection thread's body: reads one request, answers it and closes.
Status handle_connection(const std::shared_ptr<AppShared>& shared, ResumableUploads& uploads, Socket socket,
                         const ServerLimits& limits);

}  // namespace sorvik

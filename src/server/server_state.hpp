#pragma once
// What the listener thread and every connection thread of one phone server
// share. The PhoneServer and each of those threads hold it, so it lives as
// long as the last of them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/network.hpp"
#include "platform/socket.hpp"
#include "server/http.hpp"
#include "server/kept_uploads.hpp"
#include "server/server.hpp"

namespace sorvik {

class AppShared;

// Names one admitted connection; its thread passes it back.
using ConnectionId = std::uint64_t;

// In a full house, a peer holding this many connections without the current
// code gets no more. A browser opens at most six connections to one server at
// once, so a phone never has more than six waiting for their heads; a peer
// with more is not one phone but a crowd.
inline constexpr std::size_t waiting_per_peer_limit = 6;

// The connections being served: their count against the limit, which of
// them carry a request with the current code, and their sockets, so that a
// newcomer can take a waiting connection's place and stopping the server can
// end every one of them.
class OpenConnections {
 public:
  // Listener thread: takes a slot for a new connection from `peer`. With
  // every slot taken, the newcomer takes the place of a connection still
  // without a request carrying the current code (see choose_replaced): that
  // one's sockets are ended, and its slot is taken once its thread has let
  // go of it. None when no place is to be had, when the replaced thread
  // does not let go in time, or when the server is stopping; the caller then
  // closes the newcomer.
  std::optional<ConnectionId> admit(Ipv4 peer, std::size_t limit);
  // Connection thread: frees the slot that admit took, once its connection is closed.
  void release(ConnectionId id);

  // Connection thread: its request carries the current code, so no newcomer
  // ever takes its place. False when it has been replaced already.
  bool keep(ConnectionId id);

  // Connection thread: `socket` is ended by a replacement or by end_all
  // until forget is called. Once either has begun, it is ended at once.
  void track(ConnectionId id, const Socket& socket);
  void forget(ConnectionId id, const Socket& socket);

  // Refuses new connections from now on and ends every tracked socket; a
  // thread blocked on one of them wakes with an error or end of stream.
  void end_all();
  // Waits until every slot is free or `until` comes. True when all are free.
  bool wait_until_none(SteadyTime until);

  std::size_t count() const;

 private:
  struct Connection {
    ConnectionId id = 0;
    Ipv4 peer = 0;
    bool carries_code = false;
    bool replaced = false;  // its sockets are ended; its thread is on its way out
    std::vector<const Socket*> sockets;
  };

  // The lock is held by the callers of these.
  Connection* find(ConnectionId id);
  bool is_waiting(const Connection& connection) const { return !connection.carries_code && !connection.replaced; }
  std::size_t waiting_from(Ipv4 peer) const;
  // Whose place a newcomer from `peer` takes: none while `peer` holds its
  // share; else the oldest waiting connection of a peer holding at least two
  // more waiting ones than `peer`; else, for a peer holding none, the oldest
  // waiting one. None too when every connection carries the code.
  std::optional<ConnectionId> choose_replaced(Ipv4 peer) const;

  mutable std::mutex lock_;
  std::condition_variable released_;
  bool ending_ = false;
  // Oldest first: the order in which they were admitted.
  std::vector<Connection> connections_;
  ConnectionId next_id_ = 1;
};

// Tracks a connection's socket for as long as it is in scope.
class TrackedSocket {
 public:
  TrackedSocket(OpenConnections& connections, ConnectionId id, const Socket& socket)
      : connections_(connections), id_(id), socket_(socket) {
    connections_.track(id_, socket_);
  }
  ~TrackedSocket() { connections_.forget(id_, socket_); }
  TrackedSocket(const TrackedSocket&) = delete;
  TrackedSocket& operator=(const TrackedSocket&) = delete;

 private:
  OpenConnections& connections_;
  const ConnectionId id_;
  const Socket& socket_;
};

class ServerState {
 public:
  ServerState(std::shared_ptr<AppShared> app_shared, Socket listening, const ServerLimits& server_limits)
      : shared(std::move(app_shared)), limits(server_limits), listener(std::move(listening)) {}

  const std::shared_ptr<AppShared> shared;
  const ServerLimits limits;
  // Accepted on by the listener thread; closed by stop once that has ended.
  Socket listener;
  // Set by stop; the listener thread ends when it sees it.
  std::atomic<bool> stopping{false};
  std::atomic<bool> listener_ended{false};
  OpenConnections connections;
  KeptUploads uploads;
  // Held by an upload across its free-name test and rename, so two uploads
  // of one name never pick the same candidate.
  std::mutex save_lock;
  // Numbers part files: fetch_add(1) returns the number.
  std::atomic<std::uint64_t> next_part{1};
};

}  // namespace sorvik

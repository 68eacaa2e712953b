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
#include <vector>

#include "platform/socket.hpp"
#include "server/http.hpp"
#include "server/resumable_uploads.hpp"
#include "server/server.hpp"

namespace sorvik {

class AppShared;

// The connections being served: their count against the limit, and their
// sockets, so that stopping the server can end every one of them.
class OpenConnections {
 public:
  // Listener thread: takes a slot for a new connection. False when all are
  // taken or the server is stopping; the caller then closes it.
  bool admit(std::size_t limit);
  // Frees a slot that admit took, once its connection is closed.
  void release();

  // Connection thread: `socket` is ended by end_all until forget is called.
  // Once ending, it is ended at once.
  void track(const Socket& socket);
  void forget(const Socket& socket);

  // Refuses new connections from now on and ends every tracked socket; a
  // thread blocked on one of them wakes with an error or end of stream.
  void end_all();
  // Waits until every slot is free or `until` comes. True when all are free.
  bool wait_until_none(SteadyTime until);

  std::size_t count() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable released_;
  std::size_t count_ = 0;
  bool ending_ = false;
  std::vector<const Socket*> sockets_;
};

// Tracks a connection's socket for as long as it is in scope.
class TrackedSocket {
 public:
  TrackedSocket(OpenConnections& connections, const Socket& socket) : connections_(connections), socket_(socket) {
    connections_.track(socket_);
  }
  ~TrackedSocket() { connections_.forget(socket_); }
  TrackedSocket(const TrackedSocket&) = delete;
  TrackedSocket& operator=(const TrackedSocket&) = delete;

 private:
  OpenConnections& connections_;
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
  ResumableUploads uploads;
  // Held by an upload across its free-name test and rename, so two uploads
  // of one name never pick the same candidate.
  std::mutex save_lock;
  // Numbers part files: fetch_add(1) returns the number.
  std::atomic<std::uint64_t> next_part{1};
};

}  // namespace sorvik

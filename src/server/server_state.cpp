#include "server/server_state.hpp"

#include <algorithm>

namespace sorvik {
namespace {

// How long the listener waits for a replaced connection's thread to let go
// of its slot. Ending its sockets wakes it at once; only a thread starved of
// the processor takes longer, and meanwhile no other connection is accepted.
constexpr std::chrono::milliseconds replace_wait{1'000};
// While it waits it ends the replaced sockets again this often: on some
// systems a receive that had not yet begun when they were first ended would
// wait on.
constexpr std::chrono::milliseconds replace_poll{10};

void end_sockets(const std::vector<const Socket*>& sockets) {
  for (const Socket* socket : sockets) (void)shutdown_connection(*socket);
}

}  // namespace

std::optional<ConnectionId> OpenConnections::admit(Ipv4 peer, std::size_t limit) {
  std::unique_lock lock(lock_);
  if (ending_) return std::nullopt;
  if (connections_.size() >= limit) {
    const std::optional<ConnectionId> replaced = choose_replaced(peer);
    if (!replaced) return std::nullopt;
    Connection* going = find(*replaced);
    going->replaced = true;
    end_sockets(going->sockets);
    const SteadyTime until = std::chrono::steady_clock::now() + replace_wait;
    // Any slot that frees will do; normally it is the replaced one.
    while (!ending_ && connections_.size() >= limit) {
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now >= until) return std::nullopt;
      released_.wait_until(lock, std::min(until, now + replace_poll));
      if (const Connection* still = find(*replaced)) end_sockets(still->sockets);
    }
    if (ending_) return std::nullopt;
  }
  const ConnectionId id = next_id_++;
  connections_.push_back(Connection{.id = id, .peer = peer, .carries_code = false, .replaced = false, .sockets = {}});
  return id;
}

void OpenConnections::release(ConnectionId id) {
  const std::lock_guard lock(lock_);
  std::erase_if(connections_, [id](const Connection& connection) { return connection.id == id; });
  released_.notify_all();
}

bool OpenConnections::keep(ConnectionId id) {
  const std::lock_guard lock(lock_);
  Connection* connection = find(id);
  if (!connection || connection->replaced) return false;
  connection->carries_code = true;
  return true;
}

void OpenConnections::track(ConnectionId id, const Socket& socket) {
  const std::lock_guard lock(lock_);
  Connection* connection = find(id);
  if (!connection || ending_ || connection->replaced) {
    (void)shutdown_connection(socket);
    return;
  }
  connection->sockets.push_back(&socket);
}

void OpenConnections::forget(ConnectionId id, const Socket& socket) {
  const std::lock_guard lock(lock_);
  if (Connection* connection = find(id)) std::erase(connection->sockets, &socket);
}

void OpenConnections::end_all() {
  const std::lock_guard lock(lock_);
  ending_ = true;
  for (const Connection& connection : connections_) end_sockets(connection.sockets);
  // A listener waiting for a replaced connection gives up its newcomer.
  released_.notify_all();
}

bool OpenConnections::wait_until_none(SteadyTime until) {
  std::unique_lock lock(lock_);
  return released_.wait_until(lock, until, [this] { return connections_.empty(); });
}

std::size_t OpenConnections::count() const {
  const std::lock_guard lock(lock_);
  return connections_.size();
}

OpenConnections::Connection* OpenConnections::find(ConnectionId id) {
  const auto found = std::ranges::find(connections_, id, &Connection::id);
  return found == connections_.end() ? nullptr : &*found;
}

std::size_t OpenConnections::waiting_from(Ipv4 peer) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      connections_, [&](const Connection& connection) { return connection.peer == peer && is_waiting(connection); }));
}

std::optional<ConnectionId> OpenConnections::choose_replaced(Ipv4 peer) const {
  const std::size_t held = waiting_from(peer);
  // A peer at its share gets no more.
  if (held >= waiting_per_peer_limit) return std::nullopt;
  // A place only goes from a peer that, having given it up, still holds at
  // least as many as the newcomer's then does. So crowds of about equal size
  // do not take places from each other back and forth: each replacement
  // makes the shares more even, and there are few of them before none is left.
  const auto richer = std::ranges::find_if(connections_, [&](const Connection& connection) {
    return is_waiting(connection) && waiting_from(connection.peer) > held + 1;
  });
  if (richer != connections_.end()) return richer->id;
  // A peer without a waiting connection, as a phone nearly always is, always
  // gets one place.
  if (held == 0) {
    const auto oldest =
        std::ranges::find_if(connections_, [&](const Connection& connection) { return is_waiting(connection); });
    if (oldest != connections_.end()) return oldest->id;
  }
  return std::nullopt;
}

}  // namespace sorvik

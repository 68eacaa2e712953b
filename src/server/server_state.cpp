#include "server/server_state.hpp"

namespace sorvik {

bool OpenConnections::admit(std::size_t limit) {
  const std::lock_guard lock(lock_);
  if (ending_ || count_ >= limit) return false;
  ++count_;
  return true;
}

void OpenConnections::release() {
  const std::lock_guard lock(lock_);
  --count_;
  released_.notify_all();
}

void OpenConnections::track(const Socket& socket) {
  const std::lock_guard lock(lock_);
  if (ending_) {
    (void)shutdown_connection(socket);
    return;
  }
  sockets_.push_back(&socket);
}

void OpenConnections::forget(const Socket& socket) {
  const std::lock_guard lock(lock_);
  std::erase(sockets_, &socket);
}

void OpenConnections::end_all() {
  const std::lock_guard lock(lock_);
  ending_ = true;
  for (const Socket* socket : sockets_) (void)shutdown_connection(*socket);
}

bool OpenConnections::wait_until_none(SteadyTime until) {
  std::unique_lock lock(lock_);
  return released_.wait_until(lock, until, [this] { return count_ == 0; });
}

std::size_t OpenConnections::count() const {
  const std::lock_guard lock(lock_);
  return count_;
}

}  // namespace sorvik

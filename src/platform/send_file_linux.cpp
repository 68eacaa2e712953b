#include <fcntl.h>
#include <sys/sendfile.h>

#include <cerrno>

#include "platform/send_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

namespace {

// Sets the socket's non-blocking flag for one scope and puts the old flags
// back. The connection's other handle shares the flag, but nothing else uses
// the connection while a file is sent.
class NonBlocking {
 public:
  explicit NonBlocking(const Socket& socket) : socket_(socket), flags_(::fcntl(socket.handle(), F_GETFL)) {}
  ~NonBlocking() {
    if (set_) (void)::fcntl(socket_.handle(), F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

  Result<void> set() {
    if (flags_ < 0 || ::fcntl(socket_.handle(), F_SETFL, flags_ | O_NONBLOCK) != 0) return last_system_error();
    set_ = true;
    return {};
  }

 private:
  const Socket& socket_;
  int flags_;
  bool set_ = false;
};

}  // namespace

Result<std::optional<std::size_t>> send_file_chunk(const Socket& to, const OpenFile& from, std::size_t count,
                                                   std::chrono::milliseconds wait) {
  // A blocking send of a large count returns a partial count after each
  // send time-out in which the peer took a little, and so could go on for
  // many time-outs; a send that never blocks, with the wait here, cannot.
  NonBlocking non_blocking(to);
  if (const Result<void> set = non_blocking.set(); !set) return set.error();
  for (;;) {
    const ssize_t sent = ::sendfile(to.handle(), from.handle(), nullptr, count);
    if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const Result<void> room = wait_for_room(to, wait); !room) return room.error();
      continue;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::optional<std::size_t>();
    return last_system_error();
  }
}

}  // namespace sorvik

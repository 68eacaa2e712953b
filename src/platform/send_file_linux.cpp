#include <sys/sendfile.h>

#include <cerrno>

#include "platform/send_file.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<std::optional<std::size_t>> send_file_chunk(const Socket& to, const OpenFile& from, std::size_t count) {
  for (;;) {
    const ssize_t sent = ::sendfile(to.handle(), from.handle(), nullptr, count);
    if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::optional<std::size_t>();
    return last_system_error();
  }
}

}  // namespace sorvik

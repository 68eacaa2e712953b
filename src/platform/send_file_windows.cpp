#include "platform/send_file.hpp"

namespace sorvik {

// TransmitFile ignores the socket's send time-out, so a phone that stops
// reading could hold a connection thread without end; the caller's read and
// send loop, bounded by that time-out, sends instead.
Result<std::optional<std::size_t>> send_file_chunk(const Socket&, const OpenFile&, std::size_t,
                                                   std::chrono::milliseconds) {
  return std::optional<std::size_t>();
}

}  // namespace sorvik

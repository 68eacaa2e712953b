#include "platform/send_file.hpp"

namespace sorvik {

// TransmitFile ignores the socket's send time-out, so a stalled phone could
// hold a connection thread without end; the caller's read and send loop
// keeps every wait bounded.
Result<std::optional<std::size_t>> send_file_chunk(const Socket&, const OpenFile&, std::size_t) {
  return std::optional<std::size_t>();
}

}  // namespace sorvik

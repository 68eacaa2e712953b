#pragma once
// The phone server's entrance: what start-up and the test harness call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/result.hpp"

namespace sorvik {

class AppShared;
class ResumableUploads;

inline constexpr std::uint16_t preferred_port = 52626;

// The server's fixed limits. The program always uses these defaults; tests
// pass shorter time-outs to see them fire.
struct ServerLimits {
  std::size_t max_connections = 24;
  std::chrono::milliseconds socket_timeout{30'000};
  std::chrono::milliseconds head_deadline{30'000};
  std::size_t head_limit = 16384;
  std::uint64_t upload_limit = 10'737'418'240;
  // After an answer that left request bytes unread, the rest is read and
  // dropped for at most this long and this many bytes before closing.
  std::chrono::milliseconds linger_time{2'000};
  std::uint64_t linger_limit = 1'048'576;
  // Uploads sent in pieces are kept between pieces: at most this many, and
  // none idle longer than this.
  std::size_t kept_upload_limit = 24;
  std::chrono::milliseconds kept_upload_idle{24LL * 60 * 60 * 1000};
};

// Listens on 0.0.0.0 at `port` (a system-chosen port when it is taken) and
// starts the listener thread. Returns the port listened on. `uploads` keeps
// the uploads sent in pieces; the shell holds it too, to delete their part
// files when the window closes. Without one the server makes its own.
Result<std::uint16_t> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port,
                                   const ServerLimits& limits = {}, std::shared_ptr<ResumableUploads> uploads = {});

}  // namespace sorvik

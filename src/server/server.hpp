#pragma once
// The phone server's entrance: what start-up and the test harness call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/result.hpp"

namespace sorvik {

class AppShared;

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
};

// Listens on 0.0.0.0 at `port` (a system-chosen port when it is taken) and
// starts the listener thread. Returns the port listened on.
Result<std::uint16_t> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port,
                                   const ServerLimits& limits = {});

}  // namespace sorvik

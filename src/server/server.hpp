#pragma once
// The phone server's entrance: what start-up and the test harness call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/result.hpp"

namespace sorvik {

class AppShared;
class ServerState;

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

// A running phone server: its listener, its connections and the uploads it
// keeps between pieces. Stopped at the latest when it goes.
class PhoneServer {
 public:
  PhoneServer(PhoneServer&&) noexcept = default;
  PhoneServer& operator=(PhoneServer&& other) noexcept;
  ~PhoneServer();

  std::uint16_t port() const { return port_; }
  // Phone connections open now.
  std::size_t connections() const;
  // Uploads kept between pieces now.
  std::size_t kept_uploads() const;

  // Closes the listener, ends every open connection (a transfer in progress
  // is cut off), waits a bounded time for their threads, and drops the kept
  // uploads with their part files. The port is free again when it returns.
  // Runs on the thread that owns the server; a second call does nothing.
  void stop();

 private:
  friend Result<PhoneServer> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port,
                                          const ServerLimits& limits);
  PhoneServer(std::shared_ptr<ServerState> state, std::uint16_t port);

  std::shared_ptr<ServerState> state_;
  // Drops the uploads kept for an old link code as soon as "New code" replaces it.
  std::thread code_watch_;
  std::uint16_t port_ = 0;
};

// Listens on 0.0.0.0 at `port` (a system-chosen port when it is taken) and
// starts the listener thread.
Result<PhoneServer> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port,
                                 const ServerLimits& limits = {});

}  // namespace sorvik

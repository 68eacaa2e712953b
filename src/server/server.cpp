#include "server/server.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "core/app_state.hpp"
#include "core/fatal_error.hpp"
#include "server/listener.hpp"
#include "server/server_state.hpp"

namespace sorvik {
namespace {

constexpr int listen_backlog = 128;

// How long stop waits for the connection threads once their sockets are
// ended. Only a thread inside a slow disk call takes longer; closing the
// window must not wait for it.
constexpr std::chrono::milliseconds stop_wait{1'000};
// While stop waits it wakes the listener again this often: on some systems
// an accept that had not yet begun when it was first woken would wait on.
constexpr std::chrono::milliseconds stop_poll{10};

// The code-watch thread: drops the uploads kept for an old link code as soon
// as "New code" replaces it, so their part files go at once, and not on the
// thread that asked for the new code.
void watch_code(ServerState& state) {
  std::string code = state.shared->code();
  while (std::optional<std::string> replaced = state.shared->wait_for_new_code(code, state.stopping)) {
    code = std::move(*replaced);
    state.uploads.drop_other_codes(code);
  }
}

}  // namespace

PhoneServer::PhoneServer(std::shared_ptr<ServerState> state, std::uint16_t port)
    : state_(std::move(state)), port_(port) {}

PhoneServer& PhoneServer::operator=(PhoneServer&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    code_watch_ = std::move(other.code_watch_);
    port_ = other.port_;
  }
  return *this;
}

PhoneServer::~PhoneServer() { stop(); }

std::size_t PhoneServer::connections() const { return state_ ? state_->connections.count() : 0; }

std::size_t PhoneServer::kept_uploads() const { return state_ ? state_->uploads.size() : 0; }

void PhoneServer::stop() {
  if (!state_ || state_->stopping.exchange(true)) return;
  ServerState& state = *state_;
  if (code_watch_.joinable()) {
    state.shared->wake_code_waiters();
    code_watch_.join();
  }
  state.connections.end_all();
  // Also wakes a request waiting for a kept upload that another one holds.
  state.uploads.drop_all();
  const SteadyTime until = std::chrono::steady_clock::now() + stop_wait;
  for (;;) {
    if (!state.listener_ended.load()) (void)interrupt_accept(state.listener);
    const SteadyTime now = std::chrono::steady_clock::now();
    const bool idle = state.connections.wait_until_none(std::min(until, now + stop_poll));
    if ((idle && state.listener_ended.load()) || now >= until) break;
  }
  // A listener still accepting (it never is, short of a hung system) keeps its socket.
  if (state.listener_ended.load()) state.listener.close();
  // A request that was past its code check when the first drop came may have
  // kept an upload since.
  state.uploads.drop_all();
}

Result<PhoneServer> start_server(std::shared_ptr<AppShared> shared, std::uint16_t port, const ServerLimits& limits) {
  initialize_sockets();
  Result<Socket> listener = listen_tcp(port, listen_backlog);
  // The preferred port is taken: let the system pick a free one.
  if (!listener) listener = listen_tcp(0, listen_backlog);
  if (!listener) return listener.error();
  const Result<std::uint16_t> bound = local_port(*listener);
  if (!bound) return bound.error();

  auto state = std::make_shared<ServerState>(std::move(shared), std::move(*listener), limits);
  PhoneServer server(state, *bound);
  try {
    server.code_watch_ = std::thread([state] { run_thread([&] { watch_code(*state); }); });
  } catch (const std::system_error& error) {
    fatal_error(std::string("cannot start the phone server's thread: ") + error.what());
  }
  if (const Result<void> started = start_listener_thread(state); !started) {
    fatal_error("cannot start the phone server's thread: " + started.error().text);
  }
  return server;
}

}  // namespace sorvik

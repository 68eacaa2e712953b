#pragma once
// Threads that nobody waits for: the phone server's listener and its
// connection threads.

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/result.hpp"

namespace sorvik {

// What a thread runs; owned by the thread.
class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

// Starts the body on a new detached thread with a stack of `stack_size`
// bytes. An error when the system cannot create the thread.
Result<void> start_detached_body(std::unique_ptr<ThreadBody> body, std::size_t stack_size);

// The same for any callable, which may own move-only things such as a socket.
template <typename Function>
Result<void> start_detached_thread(Function function, std::size_t stack_size) {
  class Body final : public ThreadBody {
   public:
    explicit Body(Function held) : held_(std::move(held)) {}
    void run() override { held_(); }

   private:
    Function held_;
  };
  return start_detached_body(std::make_unique<Body>(std::move(function)), stack_size);
}

}  // namespace sorvik

/*
 * Runs a ThreadBody on a detached pthread of a given stack size. Ownership of the body passes
 * through a raw pointer: the starter keeps it until creation succeeds, then the new thread deletes
 * it after the run.
 */
#include <pthread.h>

#include <memory>

#include "platform/system_error.hpp"
#include "platform/thread.hpp"

namespace sorvik {
namespace {

void* run_body(void* argument) {
  const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(argument));
  body->run();
  return nullptr;
}

// Destroys the attributes on every path out of start_detached_body.
class ThreadAttributes {
 public:
  // A failed init is kept for the caller to check; the destructor then leaves the uninitialized
  // attributes alone.
  ThreadAttributes() : error_(pthread_attr_init(&attributes_)) {}
  ~ThreadAttributes() {
    if (error_ == 0) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int error() const { return error_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  int error_;
};

}  // namespace

Result<void> start_detached_body(std::unique_ptr<ThreadBody> body, std::size_t stack_size) {
  ThreadAttributes attributes;
  if (attributes.error() != 0) return system_error(attributes.error());
  if (const int error = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED); error != 0) {
    return system_error(error);
  }
  if (const int error = pthread_attr_setstacksize(attributes.get(), stack_size); error != 0) return system_error(error);
  pthread_t thread{};
  // On failure the body is still owned here and is destroyed on return. On success the thread may
  // have deleted it already, so nothing after this call may dereference it.
  if (const int error = pthread_create(&thread, attributes.get(), run_body, body.get()); error != 0) {
    return system_error(error);
  }
  body.release();  // the new thread owns it now
  return {};
}

}  // namespace sorvik

#include <windows.h>
// _beginthreadex
#include <process.h>

#include <memory>

#include "platform/system_error.hpp"
#include "platform/thread.hpp"

namespace sorvik {
namespace {

unsigned __stdcall run_body(void* argument) {
  const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(argument));
  body->run();
  return 0;
}

}  // namespace

Result<void> start_detached_body(std::unique_ptr<ThreadBody> body, std::size_t stack_size) {
  // _beginthreadex sets up the C runtime for the thread; the stack size is
  // what the thread may grow to, committed as it is used.
  const std::uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_body, body.get(),
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return last_system_error();
  body.release();  // the new thread owns it now
  // Nobody waits for the thread: its handle goes at once.
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return {};
}

}  // namespace sorvik

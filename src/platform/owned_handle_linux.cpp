#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> OwnedHandle::close() {
  if (handle_ == no_handle) return {};
  const int handle = std::exchange(handle_, no_handle);
  // The handle is gone even when close reports an error; never retry it.
  if (::close(handle) != 0 && errno != EINTR) return last_system_error();
  return {};
}

}  // namespace sorvik

#include <windows.h>
#include <winsock2.h>

#include <utility>

#include "platform/owned_handle.hpp"
#include "platform/system_error.hpp"

namespace sorvik {

Result<void> OwnedHandle::close() {
  if (handle_ == no_handle) return {};
  const NativeHandle handle = std::exchange(handle_, no_handle);
  // The handle is gone even when closing reports an error; never retry it.
  if (kind_ == HandleKind::socket) {
    if (::closesocket(static_cast<SOCKET>(handle)) != 0) return system_error(::WSAGetLastError());
    return {};
  }
  if (!::CloseHandle(reinterpret_cast<HANDLE>(handle))) return last_system_error();
  return {};
}

}  // namespace sorvik

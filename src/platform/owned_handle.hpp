#pragma once
// An owning handle to an open file, socket or pipe. It closes the handle when
// it goes and moves but never copies, so every handle is closed exactly once,
// on every path out of the code that opened it.

#include <utility>

#include "platform/native_handle.hpp"
#include "platform/result.hpp"

namespace sorvik {

// Some systems close sockets with a call of their own.
enum class HandleKind { file, socket };

class OwnedHandle {
 public:
  OwnedHandle() = default;
  // Takes the handle over; no_handle (a failed open) holds nothing.
  explicit OwnedHandle(NativeHandle handle, HandleKind kind = HandleKind::file) : handle_(handle), kind_(kind) {}
  ~OwnedHandle() { (void)close(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)), kind_(other.kind_) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, no_handle);
      kind_ = other.kind_;
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  bool is_open() const { return handle_ != no_handle; }
  // The system's handle; only the platform backends use it.
  NativeHandle handle() const { return handle_; }
  HandleKind kind() const { return kind_; }
  // Closes now; a failure means written data may not have been saved.
  Result<void> close();

 private:
  NativeHandle handle_ = no_handle;
  HandleKind kind_ = HandleKind::file;
};

}  // namespace sorvik

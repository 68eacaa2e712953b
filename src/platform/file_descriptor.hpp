#pragma once
// An owning handle to an open file, socket or pipe. It closes the handle when
// it goes and moves but never copies, so every handle is closed exactly once,
// on every path out of the code that opened it.

#include <utility>

#include "platform/result.hpp"

namespace sorvik {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes the handle over; a negative one (a failed open) holds nothing.
  explicit FileDescriptor(int handle) : handle_(handle) {}
  ~FileDescriptor() { (void)close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool is_open() const { return handle_ >= 0; }
  // The system's handle; only the platform backends use it.
  int handle() const { return handle_; }
  // Closes now; a failure means written data may not have been saved.
  Status close();

 private:
  int handle_ = -1;
};

}  // namespace sorvik

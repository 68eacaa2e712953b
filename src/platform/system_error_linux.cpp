#include <cerrno>
#include <cstring>

#include "platform/system_error.hpp"

namespace sorvik {

std::string system_error_text(int code) {
  // strerror_r in its GNU form may return a static string instead of filling the buffer.
  char buffer[256] = {};
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Error system_error(int code) { return Error{system_error_text(code), code}; }

Error last_system_error() { return system_error(errno); }

}  // namespace sorvik
